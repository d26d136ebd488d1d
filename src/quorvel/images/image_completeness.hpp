#pragma once

#include <string_view>

#include "quorvel/images/image_header.hpp"

// Whether image bytes hold the whole image. Decoders fill what is missing of a cut-off image (gdk-pixbuf paints the
// missing rows grey and reports success), so a truncated paste would be stored as if it were the picture. Each format
// is read by its own structure to its end:
// - PNG: every chunk present with a matching CRC up to IEND, and the IDAT data inflating to every row;
// - JPEG: every segment present, each scan followed by a marker, ending in EOI after scans of every component of its
//   frame; a sequential Huffman-coded image may end with its last scan's coded data instead (its decoder reports
//   coded data that is missing);
// - BMP: the pixel data as long as the header's size and depth make it, or a run-length stream up to its end code;
// - WebP: the RIFF size within the bytes and every chunk within it.
// Bytes after the end of the image are allowed, as decoders ignore them.

namespace quorvel::images {

// Only PNG, JPEG, BMP and WebP are known; any other format answers false.
bool is_whole_image(ImageFormat format, std::string_view bytes);

}
