#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The format and pixel size of an image, read by our own code from its header before anything is decoded.
// Decoders allocate the whole image whatever size is asked of them, and some formats (a drawing that embeds a
// picture, an icon container holding one) are decoded whole before any size is known: a few hundred bytes can
// cost gigabytes. So only the formats below are recognised, each by its first bytes, and every read is bounded.

namespace quorvel::images {

enum class ImageFormat { Png, Jpeg, Webp, Gif, Tiff, Bmp };

struct ImageSize {
    std::uint32_t width;
    std::uint32_t height;
};

struct ImageHeader {
    ImageFormat format;
    ImageSize size;
};

// The format's usual short name, which is also the name of gdk-pixbuf's loader for it: "png", "jpeg", "webp",
// "gif", "tiff", "bmp".
std::string_view image_format_name(ImageFormat format);

// The format the first bytes show; none for any other (SVG, ICNS, ICO, TGA, XPM, BigTIFF, ...).
std::optional<ImageFormat> sniff_image_format(std::string_view first_bytes);

// A PNG's size from its signature and IHDR chunk; none for anything else.
std::optional<ImageSize> png_header_size(std::string_view bytes);

// Up to `length` bytes at `offset` of an image; fewer at its end, none past it or on a read failure.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

// The format and the size its header claims (both sides non-zero); none for another format, a header that is cut
// short or damaged, or one that cannot be found within the bounded reads (a JPEG's frame header within its first
// 16 MiB, a TIFF's first directory of at most 4,096 entries). A GIF is walked to its end, and its size is its
// logical screen widened and heightened to its largest frame's sides: its decoder allocates each frame by the
// frame's own size. Safe on any thread.
std::optional<ImageHeader> image_header(ReadAt const& read);
std::optional<ImageHeader> image_header(std::string_view bytes);

// The same for an open file, read with pread at the offsets the header names.
std::optional<ImageHeader> image_file_header(int fd);

}
