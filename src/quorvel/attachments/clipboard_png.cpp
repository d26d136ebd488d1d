#include "quorvel/attachments/clipboard_png.hpp"

#include <csetjmp>
#include <limits>
#include <vector>

#include <png.h>

namespace quorvel {

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t size) noexcept
{
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    try {
        out->append(reinterpret_cast<char const*>(data), size);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void flush_nothing(png_structp) noexcept { }

// The encoding itself, kept free of C++ objects with destructors because libpng leaves through longjmp.
bool encode_rows(std::string* out, png_bytep const* rows, png_uint_32 width, png_uint_32 height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    // Screenshots are large and mostly flat: the fastest deflate level with one cheap filter keeps a paste quick.
    // "Up" (each row against the one above) encoded a 4K screenshot in about half the time of "Sub" and to a smaller
    // file, and kept more photographs under the size a pasted image may have.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}

Result<std::string> encode_clipboard_png(ClipboardImage const& image)
{
    constexpr std::uint64_t MAX_SIDE = std::numeric_limits<std::uint32_t>::max();
    if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE)
        return fail(ErrorKind::Validation, COPIED_IMAGE_DAMAGED);
    // Checked without overflow: width × 4 fits, then the height must give exactly the byte count.
    auto const row_bytes = image.width * 4;
    if (image.rgba.size() % row_bytes != 0 || image.rgba.size() / row_bytes != image.height)
        return fail(ErrorKind::Validation, COPIED_IMAGE_DAMAGED);
    // libpng keeps image sizes under 2^31 and its rows in memory; larger images fail in the encoder below.
    std::vector<png_bytep> rows(image.height);
    auto* base = reinterpret_cast<png_bytep>(const_cast<char*>(image.rgba.data()));
    for (std::uint64_t y = 0; y < image.height; ++y)
        rows[y] = base + y * row_bytes;
    std::string out;
    out.reserve(image.rgba.size() / 4);
    if (!encode_rows(&out, rows.data(), static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height)))
        return fail(ErrorKind::Validation, COPIED_IMAGE_DAMAGED);
    return out;
}

}
