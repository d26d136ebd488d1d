#include "platform/clipboard_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <optional>
#include <string_view>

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

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Bitmap forms that are no bitmap to decode here: pixels compressed as JPEG or PNG, CMYK, a negative width, and any
// plane count, depth or compression outside one plane of 1 to 32 bits stored plain, run-length (8-bit RLE8, 4-bit
// RLE4, bottom-up only) or with bit fields (16 and 32 bits). They hold no image to paste, which is not the same as a
// damaged one. A header too short to tell is left to the damage checks.
bool is_unsupported_bitmap_form(std::string_view bytes)
{
    if (bytes.size() < 18)
        return false;
    auto const header_size = little_endian(bytes, 14, 4);
    if (header_size == 12) {
        if (bytes.size() < 26)
            return false;
        auto const depth = little_endian(bytes, 24, 2);
        return little_endian(bytes, 22, 2) != 1 || (depth != 1 && depth != 4 && depth != 8 && depth != 24);
    }
    if (header_size < 40 || bytes.size() < 34)
        return false;
    auto const width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
    auto const height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
    auto const planes = little_endian(bytes, 26, 2);
    auto const depth = little_endian(bytes, 28, 2);
    auto const compression = little_endian(bytes, 30, 4);
    if (width < 0 || planes != 1)
        return true;
    switch (compression) {
    case 0: // BI_RGB
        return depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32;
    case 1: // BI_RLE8
        return depth != 8 || height < 0;
    case 2: // BI_RLE4
        return depth != 4 || height < 0;
    case 3: // BI_BITFIELDS
        return depth != 16 && depth != 32;
    default: // BI_JPEG, BI_PNG, the CMYK forms and anything else
        return true;
    }
}

// Whether a progressive image's scans leave it as an encoder may: each component has its DC coefficients and some AC
// ones, every component has the same coefficients coded, and each of them is refined to within its last bit. A
// script may leave out high frequencies or the last refinement bit (libjpeg's own encoder writes and reads such files
// without a word); a file cut between scans with an end marker put after it leaves components unlike each other or a
// coarse approximation (only the block averages, or coefficients two bits short), which no encoder writes as the
// whole image.
bool progressive_scans_are_whole(jpeg_decompress_struct const& info)
{
    if (!info.coef_bits || info.num_components < 1)
        return false;
    bool any_ac = false;
    for (int k = 1; k < DCTSIZE2; ++k)
        any_ac = any_ac || info.coef_bits[0][k] >= 0;
    if (!any_ac)
        return false;
    for (int component = 0; component < info.num_components; ++component) {
        if (info.coef_bits[component][0] < 0)
            return false;
        for (int k = 0; k < DCTSIZE2; ++k) {
            int const bits = info.coef_bits[component][k];
            if (bits > 1 || (bits < 0) != (info.coef_bits[0][k] < 0))
                return false;
        }
    }
    return true;
}

// Whether libjpeg finds the image's coded data whole. The structure can be whole while the data is not: coded data
// cut and an end marker put after it, or a progressive image's later scans left out. libjpeg reads such a file to
// its end, fills in what is missing and says so only in its warnings (or, for missing scans, in how far each
// coefficient was refined); those count here. The end of the file alone is no missing data: a sequential image
// whose end marker is left out is whole when no coded data was missing (its structure was checked before). Only
// the entropy-coded data is read (no colour output).
bool jpeg_data_is_whole(std::string_view bytes)
{
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf failed;
        bool missing_data;
        bool ended_early;
    };
    jpeg_decompress_struct info {};
    Errors errors {};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Errors*>(common->err)->failed, 1); };
    errors.manager.output_message = [](j_common_ptr) {};
    errors.manager.emit_message = [](j_common_ptr common, int level) {
        auto const code = common->err->msg_code;
        auto& seen = *reinterpret_cast<Errors*>(common->err);
        if (level >= 0)
            return;
        // Coded data needed past a marker or the end, restart markers missing.
        if (code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
            seen.missing_data = true;
        if (code == JWRN_JPEG_EOF)
            seen.ended_early = true;
    };
    if (setjmp(errors.failed)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size());
    bool whole = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && jpeg_read_coefficients(&info) != nullptr;
    whole = whole && !errors.missing_data;
    if (whole && (info.progressive_mode || info.arith_code))
        whole = !errors.ended_early && (!info.progressive_mode || progressive_scans_are_whole(info));
    jpeg_destroy_decompress(&info);
    return whole;
}

// A still WebP, decoded by libwebp itself: its decoder says when the coded data ends early, where gdk-pixbuf's
// loader (an incremental decoder) hands over what it has. None for an animated one (left to the loader).
std::optional<std::expected<DecodedImage, ClipboardImageRefusal>> decode_still_webp(std::string_view bytes)
{
    auto const* data = reinterpret_cast<std::uint8_t const*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::unexpected(ClipboardImageRefusal::Damaged);
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK)
        return std::unexpected(ClipboardImageRefusal::Damaged);
    if (config.input.has_animation)
        return std::nullopt;
    DecodedImage image { static_cast<std::uint32_t>(config.input.width), static_cast<std::uint32_t>(config.input.height), {} };
    image.rgba.resize(std::size_t { image.width } * image.height * 4);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(image.rgba.data());
    config.output.u.RGBA.stride = static_cast<int>(image.width * 4);
    config.output.u.RGBA.size = image.rgba.size();
    auto const status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return std::unexpected(ClipboardImageRefusal::Damaged);
    return image;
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
    if (*format == images::ImageFormat::Bmp && is_unsupported_bitmap_form(data.bytes))
        return unsupported;
    auto const header = images::image_header(data.bytes);
    if (!header)
        return damaged;
    if (!is_within_bounds(static_cast<std::int64_t>(header->size.width), static_cast<std::int64_t>(header->size.height), max_pixel_bytes))
        return too_large;
    // Loaders fill in what is missing of a cut-off image and report success: only a whole image is decoded.
    if (!images::is_whole_image(header->format, data.bytes))
        return damaged;
    if (header->format == images::ImageFormat::Jpeg && !jpeg_data_is_whole(data.bytes))
        return damaged;
    if (header->format == images::ImageFormat::Webp) {
        if (auto still = decode_still_webp(data.bytes))
            return std::move(*still);
    }
    // A sequential JPEG may leave out its end marker (it was found whole above); the loader, which reads as data
    // comes, would wait for more and leave its last rows undecoded. The marker is put back for it.
    std::string_view bytes = data.bytes;
    std::string completed;
    if (header->format == images::ImageFormat::Jpeg && !bytes.ends_with("\xFF\xD9")) {
        completed.reserve(bytes.size() + 2);
        completed.append(bytes).append("\xFF\xD9");
        bytes = completed;
    }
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
    bool const written
        = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), &error);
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
