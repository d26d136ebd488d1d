#pragma once

// A progressive JPEG whose scans repeat: each scan costs its decoder a pass over the whole image, so a file of a few
// hundred kilobytes keeps it busy for minutes. Made at test time with libjpeg.

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

namespace quorvel::testing {

// A flat grey progressive JPEG of `width` x `height` px.
inline std::string progressive_jpeg(std::uint32_t width, std::uint32_t height)
{
    jpeg_compress_struct compressor {};
    jpeg_error_mgr errors {};
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &buffer, &size);
    compressor.image_width = width;
    compressor.image_height = height;
    compressor.input_components = 3;
    compressor.in_color_space = JCS_RGB;
    jpeg_set_defaults(&compressor);
    jpeg_set_quality(&compressor, 90, TRUE);
    jpeg_simple_progression(&compressor);
    jpeg_start_compress(&compressor, TRUE);
    std::vector<unsigned char> row(std::size_t { width } * 3);
    while (compressor.next_scanline < height) {
        for (std::uint32_t x = 0; x < width; ++x)
            row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = 128;
        JSAMPROW rows[1] = { row.data() };
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string jpeg(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

// That JPEG with its last scan (and the tables before it) written `repeats` times more before its end. Of a flat
// image that scan takes a few bytes, and each copy costs its decoder a pass over the whole image.
inline std::string jpeg_with_repeated_scans(std::uint32_t width, std::uint32_t height, int repeats)
{
    auto const jpeg = progressive_jpeg(width, height);
    // Markers never occur inside the coded data, where a 0xFF byte is always followed by 0x00.
    auto const last_scan = jpeg.rfind("\xFF\xDA");
    auto const tables = jpeg.rfind("\xFF\xC4", last_scan);
    auto const start = tables == std::string::npos ? last_scan : tables;
    auto const scan = std::string_view(jpeg).substr(start, jpeg.size() - 2 - start);
    std::string out = jpeg.substr(0, jpeg.size() - 2);
    for (int i = 0; i < repeats; ++i)
        out += scan;
    return out + "\xFF\xD9";
}

}
