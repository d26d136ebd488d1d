#include "services/attachments/paste.hpp"

#include <sys/stat.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "quorvel/attachments/clipboard_png.hpp"
#include "quorvel/attachments/import.hpp"
#include "quorvel/attachments/pasted.hpp"
#include "quorvel/async_slots.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr char const* CLIPBOARD_UNREADABLE = "The clipboard could not be read.";
constexpr char const* CLIPBOARD_IMAGE_NOT_READ = "The copied image could not be read from the clipboard.";

using Files = std::optional<std::vector<std::string>>;
using ImageData = platform::ClipboardImageRead;

// The reader answers on its own thread (GTK's for the desktop); the command continues on its executor.
// `read(reader, done)` starts one of the reader's requests.
template<typename Value, typename Read>
asio::awaitable<Value> await_reader(platform::ClipboardReader& reader, Read read)
{
    auto initiate = [&reader, read](auto handler) {
        auto executor = asio::get_associated_executor(handler);
        read(reader, [handler = std::move(handler), executor](Value value) mutable {
            asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                handler(std::move(value));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Value)>(
        std::move(initiate), asio::use_awaitable);
}

asio::awaitable<Files> await_files(platform::ClipboardReader& reader, platform::ClipboardMoment copy_at)
{
    return await_reader<Files>(
        reader, [copy_at](auto& from, auto done) { from.read_files(std::move(done), copy_at); });
}

asio::awaitable<ImageData> await_image(platform::ClipboardReader& reader, platform::ClipboardMoment copy_at)
{
    return await_reader<ImageData>(
        reader, [copy_at](auto& from, auto done) { from.read_image(std::move(done), copy_at); });
}

// Held from the image's read to its storage: the bytes read, their memory file and the decoding tool of a paste
// exist for at most this many pastes at once, whatever number of pastes the page asks for.
AsyncSlots& image_paste_slots()
{
    static AsyncSlots slots { MAX_IMAGE_PASTES_AT_ONCE };
    return slots;
}

ClipboardPaste nothing_pasted() { return ClipboardPaste { "none", {}, {} }; }

ClipboardPaste image_refused(char const* message) { return ClipboardPaste { "image", {}, { message } }; }

// What the artist is told of a clipboard image that gave no PNG. Only an image the page may still find on its own
// clipboard answers nothing: a format not pasted here or a tool that could not run.
ClipboardPaste refused_image(platform::ClipboardImageRefusal refusal)
{
    using platform::ClipboardImageRefusal;
    switch (refusal) {
    case ClipboardImageRefusal::Damaged:
        return image_refused(COPIED_IMAGE_DAMAGED);
    case ClipboardImageRefusal::TooLarge:
    case ClipboardImageRefusal::PngTooLarge:
        return image_refused(PASTED_TOO_LARGE);
    case ClipboardImageRefusal::TooSlow:
        return image_refused(COPIED_IMAGE_TOO_SLOW);
    case ClipboardImageRefusal::Unsupported:
    case ClipboardImageRefusal::ToolFailed:
        break;
    }
    return nothing_pasted();
}

// An image that was offered but did not arrive whole is said, not passed off as an empty clipboard.
ClipboardPaste missed_image(platform::ClipboardImageMiss miss)
{
    using platform::ClipboardImageMiss;
    if (miss == ClipboardImageMiss::Unreadable)
        return image_refused(CLIPBOARD_IMAGE_NOT_READ);
    if (miss == ClipboardImageMiss::TooLarge)
        return image_refused(PASTED_TOO_LARGE);
    if (miss == ClipboardImageMiss::Changed)
        return image_refused(CLIPBOARD_CHANGED_WHILE_READ);
    return nothing_pasted();
}

ClipboardPaste store_clipboard_png(fs::path const& root, std::string const& session_id, std::string const& png)
{
    ClipboardPaste paste { "image", {}, {} };
    auto saved = save_pasted_image(root, session_id, pasted_image_name(png), png);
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
    platform::ClipboardReader& reader, fs::path root, std::string session_id, ClipboardImageTool tool)
{
    // Both reads want the copy that was on the clipboard when the paste was asked for, never a later one.
    auto const copy_at = std::chrono::steady_clock::now();
    auto listed = co_await await_files(reader, copy_at);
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
    // Taken before the read: a paste waiting its turn holds none of its image yet.
    auto slot = co_await image_paste_slots().take();
    auto image = co_await await_image(reader, copy_at);
    if (!image)
        co_return missed_image(image.error());
    // Decoded in the tool's process, awaited here: no thread of ours decodes it or waits for it.
    auto png = co_await clipboard_image_png(tool, std::move(image->bytes));
    if (!png)
        co_return refused_image(png.error());
    auto stored = co_await on_blocking_pool(
        "clipboard paste", [&]() { return store_clipboard_png(root, session_id, *png); });
    if (!stored)
        co_return fail(ErrorKind::Internal, CLIPBOARD_UNREADABLE);
    co_return std::move(*stored);
}

}
