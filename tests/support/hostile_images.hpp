#pragma once

// Small files that make an image decoder take gigabytes, made at test time: a PNG whose header claims a large
// picture behind a short run of compressed zeros, the containers that hide one (an SVG drawing that embeds it,
// an ICNS icon holding it), a GIF whose frame is larger than its screen and a run-length bitmap of one colour.

#include <algorithm>
#include <cstdint>
#include <string>

#include <zlib.h>

#include "quorvel/base64.hpp"

namespace quorvel::testing {

inline std::string big_endian_32(std::uint32_t value)
{
    return { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
        static_cast<char>(value) };
}

inline std::string png_chunk(std::string const& type, std::string const& data)
{
    auto body = type + data;
    auto crc = crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size()));
    return big_endian_32(static_cast<std::uint32_t>(data.size())) + body + big_endian_32(static_cast<std::uint32_t>(crc));
}

// An RGBA PNG of `width` x `height` whose data is `rows` rows of zeros (all of them when 0): decoders allocate
// width x height x 4 bytes at the header, whatever follows it. One row is compressed and its output repeated (each
// copy ends in a full flush, so it stands alone), which makes gigabytes of zeros in milliseconds.
inline std::string png_of_zero_rows(std::uint32_t width, std::uint32_t height, std::uint32_t rows = 0)
{
    if (rows == 0 || rows > height)
        rows = height;
    std::string row(std::size_t { width } * 4 + 1, '\0');
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    auto deflate_all = [&](std::string& input, int flush) {
        std::string output;
        std::string buffer(64 * 1024, '\0');
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            output.append(buffer.data(), buffer.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        return output;
    };
    auto const one_row = deflate_all(row, Z_FULL_FLUSH);
    std::string none;
    auto const end = deflate_all(none, Z_FINISH);
    deflateEnd(&stream);
    auto const row_checksum = adler32(adler32(0, nullptr, 0), reinterpret_cast<Bytef const*>(row.data()), static_cast<uInt>(row.size()));
    auto checksum = adler32(0, nullptr, 0);
    std::string packed = "\x78\xDA";
    packed.reserve(2 + one_row.size() * rows + end.size() + 4);
    for (std::uint32_t y = 0; y < rows; ++y) {
        packed += one_row;
        checksum = adler32_combine(checksum, row_checksum, static_cast<z_off_t>(row.size()));
    }
    packed += end + big_endian_32(static_cast<std::uint32_t>(checksum));
    auto header = big_endian_32(width) + big_endian_32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// A 64 x 64 drawing whose one element is `image` (of `media_type`), embedded as a data URL.
inline std::string svg_embedding(std::string const& image, std::string const& media_type = "image/png")
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">)"
           R"(<image width="64" height="64" xlink:href="data:)"
        + media_type + ";base64," + base64_encode(image) + R"("/></svg>)";
}

inline std::string little_endian_16(std::uint32_t value) { return { static_cast<char>(value), static_cast<char>(value >> 8) }; }

inline std::string little_endian_32(std::uint32_t value)
{
    return little_endian_16(value & 0xFFFF) + little_endian_16(value >> 16);
}

// The LZW data of a GIF frame of `pixels` pixels of colour 0 (code size 2), as an encoder writes it: each code
// stands for a run one pixel longer than the one before, so a few hundred kilobytes decode to hundreds of megapixels.
inline std::string gif_lzw_of_one_colour(std::uint64_t pixels)
{
    std::string packed;
    std::uint32_t bits = 0;
    int held = 0;
    auto emit = [&](std::uint32_t code, int size) {
        bits |= code << held;
        held += size;
        while (held >= 8) {
            packed.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            held -= 8;
        }
    };
    constexpr std::uint32_t clear = 4;
    constexpr std::uint32_t end = 5;
    int size = 3;
    std::uint32_t last_code = end;
    emit(clear, size);
    while (pixels > 0) {
        // The longest run the table holds: code c >= 6 stands for c - 4 pixels, code 0 for one.
        std::uint64_t const longest = last_code >= 6 ? last_code - 4 : 1;
        std::uint64_t const run = std::min(longest, pixels);
        emit(run == 1 ? 0 : static_cast<std::uint32_t>(run + 4), size);
        pixels -= run;
        if (pixels == 0)
            break;
        // The run and the next pixel become a new code.
        ++last_code;
        if (last_code >= (1u << size))
            ++size;
        if (last_code == 4095) {
            emit(clear, size);
            size = 3;
            last_code = end;
        }
    }
    emit(clear, size);
    emit(end, 3);
    if (held > 0)
        packed.push_back(static_cast<char>(bits & 0xFF));
    std::string blocks;
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        auto const length = std::min<std::size_t>(255, packed.size() - at);
        blocks += static_cast<char>(length) + packed.substr(at, length);
    }
    return blocks + '\0';
}

// A GIF whose logical screen is `screen_width` x `screen_height` and whose one frame, at (`left`, `top`), is
// `frame_width` x `frame_height` of one colour.
inline std::string gif_with_frame(std::uint32_t screen_width, std::uint32_t screen_height, std::uint32_t left,
    std::uint32_t top, std::uint32_t frame_width, std::uint32_t frame_height)
{
    // A global table of two colours, black and white.
    std::string gif = "GIF89a" + little_endian_16(screen_width) + little_endian_16(screen_height) + std::string("\x80\0\0", 3)
        + std::string("\0\0\0\xFF\xFF\xFF", 6);
    gif += "," + little_endian_16(left) + little_endian_16(top) + little_endian_16(frame_width) + little_endian_16(frame_height)
        + std::string("\0\x02", 2);
    return gif + gif_lzw_of_one_colour(std::uint64_t { frame_width } * frame_height) + ";";
}

// A comment extension, as a walk that follows the format reads these bytes, whose data holds a frame descriptor of
// `frame_width` x `frame_height` at (0, 0) and the frame's LZW code size; the comment's next sub-blocks are the frame's
// `lzw` sub-blocks, so both readings end together. Put right after an extension that the GIF loader reads on past
// (it takes the first byte here for a sub-block's length), the loader finds that frame where such a walk saw none.
inline std::string gif_comment_hiding_a_frame(
    std::uint32_t frame_width, std::uint32_t frame_height, std::string const& lzw, char code_size = '\x02')
{
    // The loader's sub-block: 0x21 = 33 bytes (the comment's label and its first length among them), then the
    // terminator, inside the comment's first sub-block of 43 bytes.
    std::string hidden = std::string(31, '\x55') + '\0' + "," + little_endian_16(0) + little_endian_16(0)
        + little_endian_16(frame_width) + little_endian_16(frame_height) + '\0' + code_size;
    return "\x21\xFE" + std::string(1, static_cast<char>(hidden.size())) + hidden + lzw;
}

// A GIF of a 1 x 1 screen with two colours: the bytes before its first block.
inline std::string gif_screen_1x1() { return "GIF89a" + little_endian_16(1) + little_endian_16(1) + std::string("\x80\0\0", 3) + std::string("\0\0\0\xFF\xFF\xFF", 6); }

// One 1 x 1 frame of colour 0, then the trailer.
inline std::string gif_last_frame_1x1()
{
    return "," + little_endian_16(0) + little_endian_16(0) + little_endian_16(1) + little_endian_16(1) + std::string("\0\x02", 2)
        + gif_lzw_of_one_colour(1) + ";";
}

// An 8-bit run-length (RLE8) bitmap of `width` x `height` px in about a kilobyte: one run, then the end of the
// bitmap; the rest is left at colour 0. Its decoder allocates the whole image.
inline std::string rle8_bitmap(std::uint32_t width, std::uint32_t height)
{
    std::string const palette = std::string("\0\0\0\0\xFF\xFF\xFF\0", 8);
    std::string const data = std::string("\xFF\x01\0\x01", 4);
    std::uint32_t const offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
    return "BM" + little_endian_32(offset + static_cast<std::uint32_t>(data.size())) + little_endian_32(0)
        + little_endian_32(offset) + little_endian_32(40) + little_endian_32(width) + little_endian_32(height)
        + little_endian_16(1) + little_endian_16(8) + little_endian_32(1) + little_endian_32(static_cast<std::uint32_t>(data.size()))
        + little_endian_32(2835) + little_endian_32(2835) + little_endian_32(2) + little_endian_32(0) + palette + data;
}

// A small drawing: one red square.
inline std::string plain_svg()
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>)";
}

// An ICNS icon holding `png` as its 1024 px picture ("ic08").
inline std::string icns_holding(std::string const& png)
{
    auto entry = "ic08" + big_endian_32(static_cast<std::uint32_t>(8 + png.size())) + png;
    return "icns" + big_endian_32(static_cast<std::uint32_t>(8 + entry.size())) + entry;
}

// The 20,000 x 20,000 px picture behind all of them: 1.6 GB once decoded.
inline std::string const& png_bomb()
{
    static std::string const bomb = png_of_zero_rows(20'000, 20'000);
    return bomb;
}

}
