#include "platform/clipboard_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "quorvel/c_ptr.hpp"
#include "quorvel/images/image_completeness.hpp"
#include "quorvel/images/image_header.hpp"

namespace quorvel::platform {

namespace {

bool is_pastable(images::ImageFormat format)
{
    using images::ImageFormat;
    return format == ImageFormat::Png || format == ImageFormat::Bmp || format == ImageFormat::Jpeg
        || format == ImageFormat::Webp;
}

struct SizeCheck {
    std::uint64_t max_pixel_bytes;
    bool refused { false };
};

bool is_within_bounds(std::int64_t width, std::int64_t height, std::uint64_t max_pixel_bytes)
{
    if (width <= 0 || height <= 0 || width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE)
        return false;
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= max_pixel_bytes;
}

// A second guard, for a decoder that finds another size than its header gave.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer user) noexcept
{
    auto& check = *static_cast<SizeCheck*>(user);
    if (!is_within_bounds(width, height, check.max_pixel_bytes)) {
        check.refused = true;
        // The loader goes on reading; a one-pixel target keeps it from allocating the full image.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    }
}

}

std::expected<DecodedImage, ClipboardImageRefusal> decode_clipboard_image(
    ClipboardImageData const& data, std::uint64_t max_pixel_bytes)
{
    auto const unsupported = std::unexpected(ClipboardImageRefusal::Unsupported);
    auto const damaged = std::unexpected(ClipboardImageRefusal::Damaged);
    auto const too_large = std::unexpected(ClipboardImageRefusal::TooLarge);
    // Decoders allocate the whole image whatever size "size-prepared" asks for, and some decode it whole before
    // they report a size: the format and the bound are checked from a header our own code reads, and the loader is
    // the one of the format the bytes show, whatever type the owner called them.
    auto const format = images::sniff_image_format(data.bytes);
    if (!format || !is_pastable(*format))
        return unsupported;
    auto const header = images::image_header(data.bytes);
    if (!header)
        return damaged;
    if (!is_within_bounds(static_cast<std::int64_t>(header->size.width), static_cast<std::int64_t>(header->size.height), max_pixel_bytes))
        return too_large;
    // Loaders fill in what is missing of a cut-off image and report success: only a whole image is decoded.
    if (!images::is_whole_image(header->format, data.bytes))
        return damaged;
    using Loader = CPtr<GdkPixbufLoader, g_object_unref>;
    GError* error = nullptr;
    Loader loader { gdk_pixbuf_loader_new_with_type(std::string(images::image_format_name(header->format)).c_str(), &error) };
    if (!loader) {
        // No loader for this format in this installation.
        g_clear_error(&error);
        return unsupported;
    }
    SizeCheck check { max_pixel_bytes };
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &check);
    bool const written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(data.bytes.data()),
        data.bytes.size(), &error);
    g_clear_error(&error);
    bool const closed = gdk_pixbuf_loader_close(loader.get(), &error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(loader.get(), &check);
    if (check.refused)
        return too_large;
    if (!written || !closed)
        return damaged;
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()); // owned by the loader
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        return damaged;
    auto const width = gdk_pixbuf_get_width(pixbuf);
    auto const height = gdk_pixbuf_get_height(pixbuf);
    auto const channels = gdk_pixbuf_get_n_channels(pixbuf);
    auto const alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (width <= 0 || height <= 0 || (channels != 4 && channels != 3) || (channels == 4) != bool(alpha))
        return damaged;
    auto const stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    auto const* pixels = gdk_pixbuf_read_pixels(pixbuf);
    DecodedImage image { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {} };
    auto const row_bytes = static_cast<std::size_t>(width) * 4;
    image.rgba.resize(row_bytes * static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        auto const* source = pixels + y * stride;
        auto* target = image.rgba.data() + y * row_bytes;
        if (channels == 4) {
            std::memcpy(target, source, row_bytes);
            continue;
        }
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            target[x * 4] = static_cast<char>(source[x * 3]);
            target[x * 4 + 1] = static_cast<char>(source[x * 3 + 1]);
            target[x * 4 + 2] = static_cast<char>(source[x * 3 + 2]);
            target[x * 4 + 3] = static_cast<char>(0xFF);
        }
    }
    return image;
}

}
