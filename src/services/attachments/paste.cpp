#include "services/attachments/paste.hpp"

#include <sys/stat.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "quorvel/attachments/clipboard_png.hpp"
#include "quorvel/attachments/import.hpp"
#include "quorvel/attachments/pasted.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr char const* CLIPBOARD_UNREADABLE = "The clipboard could not be read.";

using Files = std::optional<std::vector<std::string>>;
using ImageData = std::optional<platform::ClipboardImageData>;

// The reader answers on its own thread (GTK's for the desktop); the command continues on its executor.
asio::awaitable<Files> await_files(platform::ClipboardReader& reader)
{
    auto initiate = [&reader](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        reader.read_files([handler = std::move(handler), executor](Files files) mutable {
            asio::post(executor, [handler = std::move(handler), files = std::move(files)]() mutable {
                handler(std::move(files));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Files)>(
        std::move(initiate), asio::use_awaitable);
}

asio::awaitable<ImageData> await_image(platform::ClipboardReader& reader)
{
    auto initiate = [&reader](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        reader.read_image([handler = std::move(handler), executor](ImageData image) mutable {
            asio::post(executor, [handler = std::move(handler), image = std::move(image)]() mutable {
                handler(std::move(image));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(ImageData)>(
        std::move(initiate), asio::use_awaitable);
}

ClipboardPaste nothing_pasted() { return ClipboardPaste { "none", {}, {} }; }

Result<ClipboardPaste> store_clipboard_image(
    fs::path const& root, std::string const& session_id, platform::ClipboardImageData const& data)
{
    auto decoded = platform::decode_clipboard_image(data);
    if (!decoded)
        return nothing_pasted();
    auto png = encode_clipboard_png(ClipboardImage { decoded->width, decoded->height, std::move(decoded->rgba) });
    if (!png)
        return std::unexpected(std::move(png.error()));
    ClipboardPaste paste { "image", {}, {} };
    auto saved = save_pasted_image(root, session_id, pasted_image_name(*png), *png);
    if (saved)
        paste.attachments.push_back(std::move(*saved));
    else
        paste.failures.push_back(std::move(saved.error().message));
    return paste;
}

}

std::vector<fs::path> pastable_paths(std::vector<std::string> const& listed)
{
    std::vector<fs::path> paths;
    for (auto const& item : listed) {
        fs::path path { item };
        struct stat info { };
        if (path.is_absolute() && ::stat(path.c_str(), &info) == 0)
            paths.push_back(std::move(path));
    }
    return paths;
}

asio::awaitable<Result<ClipboardPaste>> read_clipboard_for_paste(
    platform::ClipboardReader& reader, fs::path root, std::string session_id)
{
    auto listed = co_await await_files(reader);
    if (listed && !listed->empty()) {
        auto imported = co_await on_blocking_pool("clipboard paste",
            [&]() -> std::optional<AttachmentImport> {
                auto paths = pastable_paths(*listed);
                if (paths.empty())
                    return std::nullopt;
                return import_attachment_files(root, session_id, paths);
            });
        if (!imported)
            co_return fail(ErrorKind::Internal, CLIPBOARD_UNREADABLE);
        if (*imported)
            co_return ClipboardPaste { "files", std::move((*imported)->attachments), std::move((*imported)->failures) };
    }
    auto image = co_await await_image(reader);
    if (!image)
        co_return nothing_pasted();
    auto stored = co_await on_blocking_pool(
        "clipboard paste", [&]() { return store_clipboard_image(root, session_id, *image); });
    if (!stored)
        co_return fail(ErrorKind::Internal, CLIPBOARD_UNREADABLE);
    co_return std::move(*stored);
}

}
