#include "shell/first_frame_picture.hpp"

#include "log/logging.hpp"
#include "quorvel/files/file_io.hpp"
#include "shell/x11_cover.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include <glib.h>

namespace quorvel::shell {

namespace {

    constexpr std::string_view FORMAT_LINE = "quorvel first frame 1\n";
    // A window-sized picture of flat panes compresses far below the server's bound; a file above it is not read.
    constexpr std::size_t PICTURE_FILE_LIMIT = X11_COVER_BYTES_LIMIT;

    bool is_digest(std::string_view text)
    {
        return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    }

    std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at)
    {
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
        return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    }

    struct PngReader {
        std::string_view bytes;
        std::size_t at = 0;
    };

    cairo_status_t read_png(void* closure, unsigned char* data, unsigned int length) noexcept
    {
        auto* reader = static_cast<PngReader*>(closure);
        if (reader->bytes.size() - reader->at < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, reader->bytes.data() + reader->at, length);
        reader->at += length;
        return CAIRO_STATUS_SUCCESS;
    }

    cairo_status_t write_png(void* closure, unsigned char const* data, unsigned int length) noexcept
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }

    void write_whole(std::filesystem::path const& target, std::string_view bytes)
    {
        auto temporary = target;
        temporary += ".new";
        if (auto written = files::write_file_whole(temporary, target, bytes, 0600); !written)
            log::warn(log::CORE, "Could not keep {}: {}", target.filename().string(), written.error().reason);
    }

    // One write of the writer: a picture to encode under `text` (its key), a note's `text`, or a removal.
    struct PictureWrite {
        enum class Kind { Picture, Note, Remove };
        Kind kind;
        std::filesystem::path file;
        std::string text;
        cairo_surface_t* picture = nullptr;
    };

    GThreadPool* s_writer = nullptr;

    // One writer, in order: a picture handed over before a sign-out's note is written before the note removes it. Off
    // the GTK thread: each write syncs the file and its folder, and the page says its next first screen anew as often
    // as once a second while the layout changes.
    GThreadPool* writer()
    {
        if (!s_writer)
            s_writer = g_thread_pool_new(
                +[](gpointer data, gpointer) noexcept {
                    auto* write = static_cast<PictureWrite*>(data);
                    switch (write->kind) {
                    case PictureWrite::Kind::Picture: {
                        std::string png;
                        if (cairo_surface_write_to_png_stream(write->picture, write_png, &png) == CAIRO_STATUS_SUCCESS)
                            write_whole(write->file, picture_file_bytes(write->text, png));
                        cairo_surface_destroy(write->picture);
                        break;
                    }
                    case PictureWrite::Kind::Note:
                        write_whole(write->file, write->text);
                        break;
                    case PictureWrite::Kind::Remove:
                        if (std::error_code error; !std::filesystem::remove(write->file, error) && error)
                            log::warn(log::CORE, "Could not remove {}: {}", write->file.filename().string(), error.message());
                        break;
                    }
                    delete write;
                },
                nullptr, 1, FALSE, nullptr);
        return s_writer;
    }

}

std::optional<NextFirstScreen> parse_next_first_screen(std::string_view text)
{
    if (text == "sign-in")
        return NextFirstScreen { NextScreen::SignIn, {} };
    if (text == "layout")
        return NextFirstScreen { NextScreen::Layout, {} };
    if (text.starts_with("copy ") && is_digest(text.substr(5)))
        return NextFirstScreen { NextScreen::Copy, std::string(text.substr(5)) };
    return std::nullopt;
}

std::string next_first_screen_text(NextFirstScreen const& next)
{
    switch (next.screen) {
    case NextScreen::SignIn:
        return "sign-in";
    case NextScreen::Layout:
        return "layout";
    case NextScreen::Copy:
        return "copy " + next.copy;
    }
    return "layout";
}

std::string picture_key_text(PictureKey const& key)
{
    // One line: no part may hold a line break (the locale comes from the environment).
    std::string locale = key.locale;
    for (auto& c : locale)
        if (c == '\n' || c == '\r' || c == ' ')
            c = '_';
    return "copy=" + key.copy + " page=" + key.page + " theme=" + (key.dark ? "dark" : "light") + " locale=" + locale
        + " size=" + std::to_string(key.width) + "x" + std::to_string(key.height) + " scale=" + std::to_string(key.scale);
}

StartPicture start_picture(std::optional<NextFirstScreen> const& noted, bool first_start, bool has_picture)
{
    if (!noted)
        // A profile that has shown no window yet shows the sign-in form; one kept by a build that noted nothing may
        // show anything.
        return first_start ? StartPicture::StartColour : StartPicture::Wait;
    switch (noted->screen) {
    case NextScreen::SignIn:
        return StartPicture::StartColour;
    case NextScreen::Layout:
        return StartPicture::Wait;
    case NextScreen::Copy:
        return has_picture ? StartPicture::Picture : StartPicture::Wait;
    }
    return StartPicture::Wait;
}

std::string picture_file_bytes(std::string_view key, std::string_view png)
{
    std::string bytes;
    bytes.reserve(FORMAT_LINE.size() + key.size() + 1 + png.size());
    bytes.append(FORMAT_LINE).append(key).append("\n").append(png);
    return bytes;
}

namespace {

    // The width and height a PNG's header names.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png)
    {
        // The signature, then the IHDR chunk: its length (13), its name, the width and the height.
        constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
        if (png.size() < 24 || !png.starts_with(SIGNATURE) || png.substr(12, 4) != "IHDR")
            return std::nullopt;
        return std::pair { big_endian_u32(png, 16), big_endian_u32(png, 20) };
    }

    // A decoded picture of exactly `width` x `height`, or null.
    cairo_surface_t* decode_png(std::string_view png, int width, int height)
    {
        PngReader reader { png };
        auto* picture = cairo_image_surface_create_from_png_stream(read_png, &reader);
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(picture) != width
            || cairo_image_surface_get_height(picture) != height) {
            cairo_surface_destroy(picture);
            return nullptr;
        }
        return picture;
    }

}

std::optional<std::string_view> picture_png(std::string_view file, std::string_view key, int width, int height)
{
    if (!file.starts_with(FORMAT_LINE))
        return std::nullopt;
    file.remove_prefix(FORMAT_LINE.size());
    if (!file.starts_with(key) || file.substr(key.size(), 1) != "\n")
        return std::nullopt;
    auto png = file.substr(key.size() + 1);
    auto size = png_size(png);
    if (!size || width <= 0 || height <= 0 || size->first != static_cast<std::uint32_t>(width)
        || size->second != static_cast<std::uint32_t>(height))
        return std::nullopt;
    return png;
}

std::optional<NextFirstScreen> read_next_first_screen(std::filesystem::path const& folder)
{
    auto text = files::read_whole_file(folder / NEXT_FIRST_SCREEN_FILE, 256);
    if (!text)
        return std::nullopt;
    return parse_next_first_screen(*text);
}

void note_next_first_screen(std::filesystem::path const& folder, NextFirstScreen const& next)
{
    // Handed over like the pictures; the app's end waits for it (finish_first_frame_writes), since a note lost then
    // would name the copy before.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    g_thread_pool_push(writer(), new PictureWrite { PictureWrite::Kind::Note, folder / NEXT_FIRST_SCREEN_FILE, next_first_screen_text(next) }, nullptr);
    if (next.screen == NextScreen::SignIn)
        g_thread_pool_push(writer(), new PictureWrite { PictureWrite::Kind::Remove, folder / FIRST_FRAME_PICTURE_FILE, {} }, nullptr);
}

cairo_surface_t* load_first_frame_picture(std::filesystem::path const& folder, PictureKey const& key)
{
    if (static_cast<std::size_t>(key.width) * static_cast<std::size_t>(key.height) * 4 > X11_COVER_BYTES_LIMIT)
        return nullptr;
    auto file = files::read_whole_file(folder / FIRST_FRAME_PICTURE_FILE, PICTURE_FILE_LIMIT);
    if (!file)
        return nullptr;
    auto png = picture_png(*file, picture_key_text(key), key.width, key.height);
    if (!png)
        return nullptr;
    return decode_png(*png, key.width, key.height);
}

FirstFrameAhead read_first_frame_ahead(std::filesystem::path const& folder)
{
    FirstFrameAhead ahead;
    ahead.noted = read_next_first_screen(folder);
    if (!ahead.noted || ahead.noted->screen != NextScreen::Copy)
        return ahead;
    auto file = files::read_whole_file(folder / FIRST_FRAME_PICTURE_FILE, PICTURE_FILE_LIMIT);
    if (!file || !file->starts_with(FORMAT_LINE))
        return ahead;
    std::string_view rest { *file };
    rest.remove_prefix(FORMAT_LINE.size());
    auto line_end = rest.find('\n');
    if (line_end == std::string_view::npos)
        return ahead;
    auto key = rest.substr(0, line_end);
    // A picture of another copy than the one the page draws next is of no use whatever its size.
    if (!key.starts_with("copy=" + ahead.noted->copy + " "))
        return ahead;
    auto png = rest.substr(line_end + 1);
    auto size = png_size(png);
    if (!size || size->first == 0 || size->second == 0
        || std::uint64_t { size->first } * size->second * 4 > X11_COVER_BYTES_LIMIT)
        return ahead;
    auto* picture = decode_png(png, static_cast<int>(size->first), static_cast<int>(size->second));
    if (!picture)
        return ahead;
    ahead.key = std::string(key);
    ahead.picture = std::shared_ptr<cairo_surface_t>(picture, cairo_surface_destroy);
    return ahead;
}

cairo_surface_t* take_first_frame_picture(FirstFrameAhead const& ahead, PictureKey const& key)
{
    if (!ahead.picture || ahead.key != picture_key_text(key) || cairo_image_surface_get_width(ahead.picture.get()) != key.width
        || cairo_image_surface_get_height(ahead.picture.get()) != key.height)
        return nullptr;
    return cairo_surface_reference(ahead.picture.get());
}

void keep_first_frame_picture(std::filesystem::path const& folder, PictureKey const& key, cairo_surface_t* picture)
{
    g_thread_pool_push(writer(), new PictureWrite { PictureWrite::Kind::Picture, folder / FIRST_FRAME_PICTURE_FILE, picture_key_text(key), picture }, nullptr);
}

void finish_first_frame_writes()
{
    // Waits for every write handed over; a later one starts a new writer.
    if (auto* pool = std::exchange(s_writer, nullptr))
        g_thread_pool_free(pool, FALSE, TRUE);
}

}
