#pragma once

// Small files that make an image decoder take gigabytes, made at test time: a PNG whose header claims a large
// picture behind a short run of compressed zeros, and the containers that hide one (an SVG drawing that embeds it,
// an ICNS icon holding it).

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

// A 64 x 64 drawing whose one element is `png`, embedded as a data URL.
inline std::string svg_embedding(std::string const& png)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">)"
           R"(<image width="64" height="64" xlink:href="data:image/png;base64,)"
        + base64_encode(png) + R"("/></svg>)";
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
