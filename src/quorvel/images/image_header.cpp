#include "quorvel/images/image_header.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quorvel::images {

namespace {

constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };
// A JPEG's frame header comes after its metadata segments (at most 64 KiB each); no camera writes 16 MiB of them.
constexpr std::uint64_t MAX_JPEG_FRAME_HEADER_OFFSET = 16ull * 1024 * 1024;
constexpr unsigned MAX_JPEG_SEGMENTS = 4096;
constexpr unsigned MAX_TIFF_DIRECTORY_ENTRIES = 4096;

std::uint32_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) { return (byte_at(bytes, at) << 8) | byte_at(bytes, at + 1); }

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at)
{
    return (big_endian_16(bytes, at) << 16) | big_endian_16(bytes, at + 2);
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) { return byte_at(bytes, at) | (byte_at(bytes, at + 1) << 8); }

std::uint32_t little_endian_24(std::string_view bytes, std::size_t at)
{
    return little_endian_16(bytes, at) | (byte_at(bytes, at + 2) << 16);
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at)
{
    return little_endian_16(bytes, at) | (little_endian_16(bytes, at + 2) << 16);
}

std::optional<ImageSize> sized(std::uint32_t width, std::uint32_t height)
{
    if (width == 0 || height == 0)
        return std::nullopt;
    return ImageSize { width, height };
}

std::optional<ImageSize> jpeg_size(ReadAt const& read)
{
    std::uint64_t at = 2;
    for (unsigned segment = 0; segment < MAX_JPEG_SEGMENTS && at < MAX_JPEG_FRAME_HEADER_OFFSET; ++segment) {
        auto head = read(at, 9);
        if (head.size() < 2 || byte_at(head, 0) != 0xFF)
            return std::nullopt;
        auto const marker = byte_at(head, 1);
        if (marker == 0xFF) { // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // markers without a length
            at += 2;
            continue;
        }
        // The image data or its end before a frame header: no size.
        if (marker == 0xDA || marker == 0xD9 || head.size() < 4)
            return std::nullopt;
        auto const length = big_endian_16(head, 2);
        if (length < 2)
            return std::nullopt;
        bool const frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame_header) {
            // Length, precision, height, width. A height of 0 is given later (DNL); such a file is not taken.
            if (head.size() < 9 || length < 8)
                return std::nullopt;
            return sized(big_endian_16(head, 7), big_endian_16(head, 5));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<ImageSize> webp_size(ReadAt const& read)
{
    auto head = read(0, 30);
    if (head.size() < 20)
        return std::nullopt;
    auto const chunk = head.substr(12, 4);
    if (chunk == "VP8 " && head.size() >= 30 && head.substr(23, 3) == "\x9d\x01\x2a")
        return sized(little_endian_16(head, 26) & 0x3FFF, little_endian_16(head, 28) & 0x3FFF);
    if (chunk == "VP8L" && head.size() >= 25 && byte_at(head, 20) == 0x2F) {
        auto const bits = little_endian_32(head, 21);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X" && head.size() >= 30)
        return sized(little_endian_24(head, 24) + 1, little_endian_24(head, 27) + 1);
    return std::nullopt;
}

// Reads an image front to back through windows of `read`, for formats whose parts must all be looked at.
class ForwardReader {
public:
    explicit ForwardReader(ReadAt const& read)
        : m_read(read)
    {
    }

    // Up to `length` bytes at `at`; fewer at the end of the image.
    std::string_view bytes(std::uint64_t at, std::size_t length)
    {
        if (at < m_start || at + length > m_start + m_window.size()) {
            m_start = at;
            m_window = m_read(at, std::max(length, WINDOW));
        }
        auto const offset = static_cast<std::size_t>(at - m_start);
        return std::string_view(m_window).substr(std::min(offset, m_window.size()), length);
    }

private:
    static constexpr std::size_t WINDOW = 64 * 1024;
    ReadAt const& m_read;
    std::uint64_t m_start { 0 };
    std::string m_window;
};

// The bytes a GIF colour table takes, by the packed field that announces it.
std::uint64_t gif_colour_table_bytes(std::uint32_t packed) { return (packed & 0x80) ? 3ull << ((packed & 7) + 1) : 0; }

// A GIF's logical screen, widened and heightened to the largest frame's sides. Its decoder allocates each frame as
// large as the frame's own descriptor says, whatever the screen claims (a 1 x 1 screen can hold a 20,000 x 20,000
// frame), so the whole file is walked; where a frame lies does not count, as the decoder clips it to the screen.
// The blocks are walked as gdk-pixbuf's loader reads them, not as the format describes them: a walk that ended a
// block where the loader reads on would take the loader's frames for the data of another block. A block the loader
// would read otherwise than we can tell (an unknown introducer, which it skips byte by byte, or an extension labelled
// 0, whose label it reads anew when it waits for more data) ends the walk with no size. A file cut short keeps the
// frames seen so far.
std::optional<ImageSize> gif_size(ReadAt const& read)
{
    ForwardReader reader { read };
    auto head = reader.bytes(0, 13);
    if (head.size() < 10)
        return std::nullopt;
    std::uint32_t width = little_endian_16(head, 6);
    std::uint32_t height = little_endian_16(head, 8);
    if (head.size() < 13)
        return sized(width, height);
    std::uint64_t at = 13 + gif_colour_table_bytes(byte_at(head, 10));
    // One data sub-block: a length byte and that many bytes. False when the image ends first.
    auto skip_sub_block = [&] {
        auto length = reader.bytes(at, 1);
        if (length.empty())
            return false;
        at += 1 + byte_at(length, 0);
        return true;
    };
    // Sub-blocks until a length of zero. False when the image ends first.
    auto skip_sub_blocks = [&] {
        while (true) {
            auto length = reader.bytes(at, 1);
            if (length.empty())
                return false;
            at += 1 + byte_at(length, 0);
            if (byte_at(length, 0) == 0)
                return true;
        }
    };
    while (true) {
        auto introducer = reader.bytes(at, 2);
        if (introducer.empty() || byte_at(introducer, 0) == 0x3B) // the end, cut short or the trailer
            break;
        auto const kind = byte_at(introducer, 0);
        if (kind == 0x21) { // an extension: its label, then its sub-blocks
            if (introducer.size() < 2)
                break;
            auto const label = byte_at(introducer, 1);
            if (label == 0x00)
                return std::nullopt;
            at += 2;
            // The loader reads the first sub-block of a graphic control or application extension whatever its
            // length (one of 0 does not end the extension there), then reads on to the terminator. The graphic
            // control block's usual length of 4 is not looked at either.
            if ((label == 0xF9 || label == 0xFF) && !skip_sub_block())
                break;
        } else if (kind == 0x2C) { // a frame: left, top, width, height, packed field
            auto frame = reader.bytes(at, 10);
            if (frame.size() < 10)
                break;
            width = std::max(width, little_endian_16(frame, 5));
            height = std::max(height, little_endian_16(frame, 7));
            at += 10 + gif_colour_table_bytes(byte_at(frame, 9)) + 1; // and the LZW code size
        } else {
            return std::nullopt;
        }
        if (!skip_sub_blocks())
            break;
    }
    return sized(width, height);
}

std::optional<ImageSize> bmp_size(ReadAt const& read)
{
    auto head = read(0, 34);
    if (head.size() < 26)
        return std::nullopt;
    auto const header_size = little_endian_32(head, 14);
    if (header_size == 12) // OS/2 core header: unsigned 16-bit sides
        return sized(little_endian_16(head, 18), little_endian_16(head, 20));
    if (header_size < 40 || header_size > 124 || head.size() < 34)
        return std::nullopt;
    auto const width = static_cast<std::int32_t>(little_endian_32(head, 18));
    auto const height = static_cast<std::int32_t>(little_endian_32(head, 22));
    // JPEG- and PNG-compressed bitmaps hand the pixels to another decoder; a negative width is no bitmap.
    auto const compression = little_endian_32(head, 30);
    if (compression == 4 || compression == 5 || width <= 0 || height == 0 || height == INT32_MIN)
        return std::nullopt;
    // A negative height is a top-down bitmap.
    return sized(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height < 0 ? -height : height));
}

std::optional<ImageSize> tiff_size(ReadAt const& read)
{
    auto head = read(0, 8);
    if (head.size() < 8)
        return std::nullopt;
    bool const little = head[0] == 'I';
    auto u16 = [little](std::string_view bytes, std::size_t at) {
        return little ? little_endian_16(bytes, at) : big_endian_16(bytes, at);
    };
    auto u32 = [little](std::string_view bytes, std::size_t at) {
        return little ? little_endian_32(bytes, at) : big_endian_32(bytes, at);
    };
    // The first directory may lie anywhere (writers often put it after the pixels): it is read where it says.
    std::uint64_t const directory = u32(head, 4);
    auto count_bytes = read(directory, 2);
    if (directory < 8 || count_bytes.size() < 2)
        return std::nullopt;
    auto const count = u16(count_bytes, 0);
    if (count == 0 || count > MAX_TIFF_DIRECTORY_ENTRIES)
        return std::nullopt;
    auto entries = read(directory + 2, std::size_t { count } * 12);
    if (entries.size() < std::size_t { count } * 12)
        return std::nullopt;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    for (std::size_t entry = 0; entry < count; ++entry) {
        auto const at = entry * 12;
        auto const tag = u16(entries, at);
        auto const type = u16(entries, at + 2);
        if (tag != 256 && tag != 257)
            continue;
        // libtiff keeps the first of repeated tags and ignores the rest: the size is the one it will decode.
        auto& side = tag == 256 ? width : height;
        if (side)
            continue;
        // SHORT or LONG, one value, held in the entry itself.
        std::uint32_t value = 0;
        if (type == 3)
            value = u16(entries, at + 8);
        else if (type == 4)
            value = u32(entries, at + 8);
        else
            return std::nullopt;
        side = value;
    }
    return sized(width.value_or(0), height.value_or(0));
}

}

std::string_view image_format_name(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "png";
    case ImageFormat::Jpeg:
        return "jpeg";
    case ImageFormat::Webp:
        return "webp";
    case ImageFormat::Gif:
        return "gif";
    case ImageFormat::Tiff:
        return "tiff";
    case ImageFormat::Bmp:
        return "bmp";
    }
    return {};
}

std::optional<ImageFormat> sniff_image_format(std::string_view first_bytes)
{
    if (first_bytes.starts_with(PNG_SIGNATURE))
        return ImageFormat::Png;
    if (first_bytes.starts_with("\xFF\xD8\xFF"))
        return ImageFormat::Jpeg;
    if (first_bytes.size() >= 13 && first_bytes.starts_with("RIFF") && first_bytes.substr(8, 4) == "WEBP")
        return ImageFormat::Webp;
    if (first_bytes.starts_with("GIF87a") || first_bytes.starts_with("GIF89a"))
        return ImageFormat::Gif;
    if (first_bytes.starts_with(std::string_view("II*\0", 4)) || first_bytes.starts_with(std::string_view("MM\0*", 4)))
        return ImageFormat::Tiff;
    if (first_bytes.starts_with("BM"))
        return ImageFormat::Bmp;
    return std::nullopt;
}

std::optional<ImageSize> png_header_size(std::string_view bytes)
{
    // Signature, then the first chunk: length 13, type "IHDR", width, height.
    if (bytes.size() < 24 || !bytes.starts_with(PNG_SIGNATURE) || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return sized(big_endian_32(bytes, 16), big_endian_32(bytes, 20));
}

std::optional<ImageHeader> image_header(ReadAt const& read)
{
    auto const format = sniff_image_format(read(0, 16));
    if (!format)
        return std::nullopt;
    std::optional<ImageSize> size;
    switch (*format) {
    case ImageFormat::Png:
        size = png_header_size(read(0, 24));
        break;
    case ImageFormat::Jpeg:
        size = jpeg_size(read);
        break;
    case ImageFormat::Webp:
        size = webp_size(read);
        break;
    case ImageFormat::Gif:
        size = gif_size(read);
        break;
    case ImageFormat::Tiff:
        size = tiff_size(read);
        break;
    case ImageFormat::Bmp:
        size = bmp_size(read);
        break;
    }
    if (!size)
        return std::nullopt;
    return ImageHeader { *format, *size };
}

std::optional<ImageHeader> image_header(std::string_view bytes)
{
    return image_header([bytes](std::uint64_t offset, std::size_t length) {
        if (offset >= bytes.size())
            return std::string {};
        return std::string(bytes.substr(static_cast<std::size_t>(offset), length));
    });
}

std::optional<ImageHeader> image_file_header(int fd)
{
    return image_header([fd](std::uint64_t offset, std::size_t length) {
        std::string bytes(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            auto const count = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            got += static_cast<std::size_t>(count);
        }
        bytes.resize(got);
        return bytes;
    });
}

}
