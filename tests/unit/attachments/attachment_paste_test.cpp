// Pasted images and the clipboard: strict base64, format detection, PNG encoding, the paste and import-bytes
// commands, and thumbnails.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <webp/encode.h>

#include "services/state/runtime.hpp"
#include "generated/command_bodies.hpp"
#include "platform/clipboard.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "quorvel/attachments/clipboard_png.hpp"
#include "quorvel/attachments/pasted.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/images/image_header.hpp"
#include "services/attachments/clipboard_image_child.hpp"
#include "services/attachments/paste.hpp"
#include "support/child_peak_memory.hpp"
#include "support/hostile_images.hpp"
#include "support/eventually.hpp"
#include "support/slow_jpeg.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::AnswerKind;
using testing::TempDir;
using testing::TestApp;
using testing::write_bytes;
using testing::read_bytes;
using Json = nlohmann::json;
using Pair = std::pair<std::string, std::string>;

constexpr char const* SESSION = "a1b2c3d4-2222-4333-8444-555555555555";
constexpr char const* WORKSPACE = "ws-1";
std::string const PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

std::string solid_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 7)
{
    std::string pixels(static_cast<std::size_t>(width) * height * 4, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>((i * seed + i / 4) & 0xFF);
    return pixels;
}

std::string png_of(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 7)
{
    auto png = encode_clipboard_png({ width, height, solid_rgba(width, height, seed) });
    EXPECT_TRUE(png.has_value());
    return png.value_or("");
}

TEST(PastedImageFormats, DetectedByTheirFirstBytes)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string_view> extension;
    };
    std::vector<Case> const cases {
        { "png signature", PNG_SIGNATURE, "png" },
        { "png signature cut short", PNG_SIGNATURE.substr(0, 7), std::nullopt },
        { "jpeg", "\xFF\xD8\xFF", "jpg" },
        { "jpeg cut short", "\xFF\xD8", std::nullopt },
        { "webp in 13 bytes", std::string("RIFF\0\0\0\0WEBPV", 13), "webp" },
        { "webp header in 12 bytes", std::string("RIFF\0\0\0\0WEBP", 12), std::nullopt },
        { "riff of another kind", std::string("RIFF\0\0\0\0WAVEf", 13), std::nullopt },
        { "gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00", std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pasted_image_extension(c.bytes), c.extension);
    }
}

TEST(ClipboardPng, RefusesPixelsThatDisagreeWithTheirSize)
{
    struct Case {
        std::string name;
        ClipboardImage image;
    };
    std::vector<Case> const cases {
        { "zero width", { 0, 2, "" } },
        { "zero height", { 2, 0, "" } },
        { "one byte short", { 2, 2, std::string(15, '\0') } },
        { "one byte over", { 2, 2, std::string(17, '\0') } },
        { "width beyond 32 bits", { (1ull << 32), 1, std::string(16, '\0') } },
        { "size that overflows when multiplied", { (1ull << 31), (1ull << 31), std::string(16, '\0') } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto png = encode_clipboard_png(c.image);
        ASSERT_FALSE(png.has_value());
        EXPECT_EQ(png.error().kind, ErrorKind::Validation);
        EXPECT_EQ(png.error().message, "The copied image is damaged.");
    }
}

TEST(ClipboardPng, DecodesBackToTheSamePixels)
{
    for (auto [width, height] : std::vector<std::pair<std::uint32_t, std::uint32_t>> { { 1, 1 }, { 3, 5 }, { 257, 2 } }) {
        SCOPED_TRACE(width);
        auto pixels = solid_rgba(width, height, width + 3);
        auto png = encode_clipboard_png({ width, height, pixels });
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(pasted_image_extension(*png), "png");
        auto decoded = platform::decode_clipboard_image({ "image/png", *png });
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
        EXPECT_EQ(decoded->rgba, pixels);
    }
}

TEST(ClipboardImageDecoding, RefusesOversizedAndUnreadableImagesBeforeAllocatingThem)
{
    struct Case {
        std::string name;
        platform::ClipboardImageData data;
        std::uint64_t max_pixel_bytes;
    };
    auto const max = platform::MAX_IMAGE_PIXEL_BYTES;
    std::vector<Case> const cases {
        { "a side of 65,536 px", { "image/png", png_of(65'536, 1) }, max },
        { "a tall side of 65,536 px", { "image/png", png_of(1, 65'536) }, max },
        { "more pixel memory than allowed", { "image/png", png_of(100, 100) }, 100 * 100 * 4 - 1 },
        { "damaged png data", { "image/png", PNG_SIGNATURE + "not a png" }, max },
        { "no data", { "image/png", "" }, max },
        { "a format not pasted", { "image/gif", std::string("GIF89a\x02\0\x02\0\0\0\0", 13) }, max },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::decode_clipboard_image(c.data, c.max_pixel_bytes).has_value());
    }
    // Exactly at the bounds still decodes.
    EXPECT_TRUE(platform::decode_clipboard_image({ "image/png", png_of(10, 10) }, 10 * 10 * 4).has_value());
    auto widest = platform::decode_clipboard_image({ "image/png", png_of(65'535, 1) }, max);
    ASSERT_TRUE(widest.has_value());
    EXPECT_EQ(widest->width, 65'535u);
}

// A PNG signature and IHDR chunk and nothing after them: a few bytes claiming any size.
std::string png_header_claiming(std::uint32_t width, std::uint32_t height)
{
    auto be32 = [](std::uint32_t value) {
        return std::string { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value) };
    };
    return PNG_SIGNATURE + be32(13) + "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5)
        + be32(0);
}

// An uncompressed 24-bit BMP.
std::string bmp_of(std::uint32_t width, std::uint32_t height)
{
    auto le32 = [](std::uint32_t value) {
        return std::string { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24) };
    };
    auto le16 = [](std::uint16_t value) { return std::string { static_cast<char>(value), static_cast<char>(value >> 8) }; };
    std::uint32_t const row = (width * 3 + 3) / 4 * 4;
    std::uint32_t const pixels = row * height;
    return "BM" + le32(54 + pixels) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) + le16(24)
        + le32(0) + le32(pixels) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string(pixels, '\x40');
}

TEST(ClipboardImageDecoding, TheSizeComesFromTheHeaderBeforeAnyDecoding)
{
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Case {
        std::string name;
        std::string bytes;
        Size size;
    };
    std::vector<Case> const cases {
        { "a png", png_of(7, 5), std::pair { 7u, 5u } },
        { "a png header claiming 20,000 x 20,000 px", png_header_claiming(20'000, 20'000), std::pair { 20'000u, 20'000u } },
        { "a bmp", bmp_of(33, 17), std::pair { 33u, 17u } },
        { "a bmp claiming 20,000 x 20,000 px", bmp_of(33, 17).replace(18, 8, std::string("\x20\x4e\0\0\x20\x4e\0\0", 8)),
            std::pair { 20'000u, 20'000u } },
        { "a png signature without its IHDR", PNG_SIGNATURE + std::string(16, 'x'), std::nullopt },
        { "a cut png header", png_header_claiming(9, 9).substr(0, 20), std::nullopt },
        { "no image", "plain text", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = images::image_header(c.bytes);
        EXPECT_EQ((header ? Size { std::pair { header->size.width, header->size.height } } : std::nullopt), c.size);
    }
    // Refused from the claim alone: the decoder never sees these bytes, so nothing is allocated for them.
    for (auto const& bomb : { png_header_claiming(20'000, 20'000), png_header_claiming(65'535, 65'535),
             png_header_claiming(0, 10) }) {
        EXPECT_FALSE(platform::decode_clipboard_image({ "image/png", bomb }).has_value());
    }
    EXPECT_FALSE(platform::decode_clipboard_image(
        { "image/bmp", bmp_of(33, 17).replace(18, 8, std::string("\x20\x4e\0\0\x20\x4e\0\0", 8)) })
                     .has_value());
    auto bmp = platform::decode_clipboard_image({ "image/bmp", bmp_of(33, 17) });
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->width, 33u);
}

TEST(ClipboardImageDecoding, BitmapFormsNotDecodedHereAreNoImageRatherThanADamagedOne)
{
    auto le = [](std::uint32_t value, std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    };
    // bmp_of's header with one field changed: planes at 26, depth at 28, compression at 30, width at 18.
    auto changed = [](std::size_t at, std::string const& value) { return bmp_of(5, 3).replace(at, value.size(), value); };
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> const cases {
        { "JPEG-compressed", changed(30, le(4, 4)) },
        { "PNG-compressed", changed(30, le(5, 4)) },
        { "CMYK", changed(30, le(11, 4)) },
        { "CMYK run-length", changed(30, le(12, 4)) },
        { "a negative width", changed(18, le(static_cast<std::uint32_t>(-5), 4)) },
        { "two planes", changed(26, le(2, 2)) },
        { "run-length at 24 bits", changed(30, le(1, 4)) },
        { "a depth of 7 bits", changed(28, le(7, 2)) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/bmp", c.bytes });
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), platform::ClipboardImageRefusal::Unsupported);
    }
    // The plain form still decodes, and a plain bitmap cut short is still damaged.
    EXPECT_TRUE(platform::decode_clipboard_image({ "image/bmp", bmp_of(5, 3) }).has_value());
    auto cut = platform::decode_clipboard_image({ "image/bmp", bmp_of(5, 3).substr(0, 60) });
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), platform::ClipboardImageRefusal::Damaged);
}

TEST(ClipboardImageDecoding, OnlyBitmapPngJpegAndWebpBytesReachADecoderWhateverTheirType)
{
    struct Case {
        std::string name;
        platform::ClipboardImageData data;
        std::optional<std::uint32_t> width;
    };
    auto const png = png_of(6, 4);
    std::vector<Case> const cases {
        // Judged by the bytes: the loader is the one of the format they show.
        { "a png offered as a bitmap", { "image/bmp", png }, 6u },
        { "a bitmap offered as png", { "image/png", bmp_of(5, 3) }, 5u },
        // Formats decoded whole before their size is known are never decoded, whatever they are called.
        { "an svg drawing", { "image/svg+xml", testing::plain_svg() }, std::nullopt },
        { "an svg drawing offered as png", { "image/png", testing::plain_svg() }, std::nullopt },
        { "an icns icon", { "image/x-icns", testing::icns_holding(png) }, std::nullopt },
        { "an icns icon offered as a bitmap", { "image/bmp", testing::icns_holding(png) }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image(c.data);
        ASSERT_EQ(decoded.has_value(), c.width.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->width, *c.width);
        }
    }
}

// A lossless 4 x 3 WebP; pixel i (row by row) is (20 i, 255 - 10 i, 37 i mod 256, 255).
std::string const WEBP_4X3 { "\x52\x49\x46\x46\x32\x00\x00\x00\x57\x45\x42\x50\x56\x50\x38\x4C\x26\x00\x00\x00\x2F\x03\x80\x00"
                             "\x00\x5F\x20\x24\x48\xFE\x1F\xA6\xDA\xDC\x30\x14\x53\x32\xFF\x19\xED\x40\x10\x40\xA2\x10\x4B\x2C"
                             "\xB3\xCC\x32\xCB\xA4\x11\xFD\x0F\x4C\x77",
    58 };

std::string webp_4x3_rgba()
{
    std::string pixels;
    for (int i = 0; i < 12; ++i)
        pixels += { static_cast<char>(20 * i), static_cast<char>(255 - 10 * i), static_cast<char>((37 * i) & 0xFF), '\xFF' };
    return pixels;
}

std::string grey_rgba(std::uint32_t width, std::uint32_t height, char level)
{
    std::string pixels;
    for (std::uint32_t i = 0; i < width * height; ++i)
        pixels += { level, level, level, '\xFF' };
    return pixels;
}

TEST(ClipboardImageDecoding, OnlyAWholeImageDecodesACutOrCorruptOneIsDamaged)
{
    auto const png = png_of(40, 30, 9);
    auto const jpeg = testing::progressive_jpeg(40, 30);
    auto const bmp = bmp_of(33, 17);
    auto const rle = testing::rle8_bitmap(64, 8);
    auto const webp = WEBP_4X3;
    // A byte of the IDAT data flipped, its CRC left as it was.
    auto bad_crc = png;
    bad_crc[png.find("IDAT") + 10] ^= 0x40;
    // The same flip with the CRC made to match: the data itself no longer inflates to the image.
    auto const idat = png.find("IDAT") - 4;
    std::size_t idat_length = 0;
    for (std::size_t i = 0; i < 4; ++i)
        idat_length = idat_length << 8 | static_cast<std::uint8_t>(png[idat + i]);
    auto corrupt_data = png.substr(0, idat) + testing::png_chunk("IDAT", std::string(idat_length, '\x55'))
        + png.substr(idat + 12 + idat_length);
    // Whole chunks, but image data for only 5 of its 30 rows.
    auto const rows_missing = testing::png_of_zero_rows(40, 30, 5);
    // The RIFF size claims more than there is.
    auto long_riff = webp;
    long_riff[4] = '\x40';

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> const damaged {
        { "png cut inside its header", png.substr(0, 20) },
        { "png cut inside its image data", png.substr(0, png.size() / 2) },
        { "png cut just before IEND", png.substr(0, png.size() - 12) },
        { "png cut inside IEND", png.substr(0, png.size() - 1) },
        { "png with a bad CRC", bad_crc },
        { "png whose image data is not zlib data", corrupt_data },
        { "png with rows missing", rows_missing },
        { "jpeg cut inside its header", jpeg.substr(0, 10) },
        { "jpeg cut inside its scans", jpeg.substr(0, jpeg.size() / 2) },
        { "jpeg cut just before EOI", jpeg.substr(0, jpeg.size() - 2) },
        { "jpeg cut inside EOI", jpeg.substr(0, jpeg.size() - 1) },
        { "bmp cut inside its header", bmp.substr(0, 30) },
        { "bmp cut inside its pixels", bmp.substr(0, bmp.size() / 2) },
        { "bmp cut before its last byte", bmp.substr(0, bmp.size() - 1) },
        { "rle8 bmp cut before its end code", rle.substr(0, rle.size() - 2) },
        { "webp cut inside its header", webp.substr(0, 20) },
        { "webp cut inside its data", webp.substr(0, webp.size() / 2) },
        { "webp cut before its last byte", webp.substr(0, webp.size() - 1) },
        { "webp whose RIFF size is past its end", long_riff },
    };
    for (auto const& c : damaged) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/png", c.bytes });
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), platform::ClipboardImageRefusal::Damaged);
    }

    struct Whole {
        std::string name;
        std::string bytes;
        std::uint32_t width;
        std::uint32_t height;
        std::string rgba;
        // Lossy: each channel within this of the expected value.
        int tolerance;
    };
    std::vector<Whole> wholes {
        { "png", png, 40, 30, solid_rgba(40, 30, 9), 0 },
        { "jpeg", jpeg, 40, 30, grey_rgba(40, 30, static_cast<char>(128)), 2 },
        { "bmp", bmp, 33, 17, grey_rgba(33, 17, 0x40), 0 },
        { "png with bytes after IEND", png + "trailing", 40, 30, solid_rgba(40, 30, 9), 0 },
    };
    wholes.push_back({ "webp", webp, 4, 3, webp_4x3_rgba(), 0 });
    for (auto const& c : wholes) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/png", c.bytes });
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        ASSERT_EQ(decoded->rgba.size(), c.rgba.size());
        for (std::size_t i = 0; i < c.rgba.size(); ++i) {
            auto const difference = std::abs(int(std::uint8_t(decoded->rgba[i])) - int(std::uint8_t(c.rgba[i])));
            ASSERT_LE(difference, c.tolerance) << "byte " << i;
        }
    }
    // The run-length bitmap is whole too (its pixels are beside the point here).
    EXPECT_TRUE(platform::decode_clipboard_image({ "image/bmp", rle }).has_value());
}

// Noise, so that every part of the coded data matters.
std::string noise_rgb(std::uint32_t width, std::uint32_t height)
{
    std::string rgb(std::size_t { width } * height * 3, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : rgb) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return rgb;
}

std::string noisy_jpeg(std::uint32_t width, std::uint32_t height, bool progressive, std::vector<jpeg_scan_info> const& scans = {})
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
    if (progressive)
        jpeg_simple_progression(&compressor);
    if (!scans.empty()) {
        compressor.scan_info = scans.data();
        compressor.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&compressor, TRUE);
    auto rgb = noise_rgb(width, height);
    while (compressor.next_scanline < height) {
        JSAMPROW rows[1] = { reinterpret_cast<JSAMPROW>(rgb.data() + std::size_t { compressor.next_scanline } * width * 3) };
        jpeg_write_scanlines(&compressor, rows, 1);
    }
    jpeg_finish_compress(&compressor);
    jpeg_destroy_compress(&compressor);
    std::string jpeg(reinterpret_cast<char const*>(buffer), size);
    std::free(buffer);
    return jpeg;
}

std::string le32_of(std::uint32_t value)
{
    return { static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16), static_cast<char>(value >> 24) };
}

TEST(ClipboardImageDecoding, CutImagesDressedAsWholeOnesAreDamagedAndASkippedChunkIsNoDamage)
{
    std::string const end_of_image { "\xFF\xD9" };
    auto const baseline = noisy_jpeg(64, 64, false);
    auto const progressive = noisy_jpeg(64, 64, true);
    // The progressive JPEG's first three scans, then its end marker.
    std::size_t scan = 0;
    for (int i = 0; i < 4; ++i)
        scan = progressive.find("\xFF\xDA", scan + 1);
    ASSERT_NE(scan, std::string::npos);
    // A lossy WebP cut inside its coded data, its chunk and RIFF sizes made to fit the cut.
    auto const rgb = noise_rgb(64, 64);
    std::uint8_t* encoded = nullptr;
    auto const encoded_size = WebPEncodeRGB(reinterpret_cast<std::uint8_t const*>(rgb.data()), 64, 64, 64 * 3, 80, &encoded);
    ASSERT_GT(encoded_size, 40u);
    std::string const webp(reinterpret_cast<char const*>(encoded), encoded_size);
    WebPFree(encoded);
    ASSERT_EQ(webp.substr(12, 4), "VP8 ");
    std::uint32_t const kept = static_cast<std::uint32_t>((webp.size() - 20) * 7 / 10) & ~1u;
    auto const cut_webp = "RIFF" + le32_of(4 + 8 + kept) + "WEBP" + "VP8 " + le32_of(kept) + webp.substr(20, kept);

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> const damaged {
        { "baseline jpeg cut at half, its end marker put after", baseline.substr(0, baseline.size() / 2) + end_of_image },
        { "progressive jpeg cut before its fourth scan, its end marker put after", progressive.substr(0, scan) + end_of_image },
        { "lossy webp cut, its sizes rewritten", cut_webp },
    };
    for (auto const& c : damaged) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/png", c.bytes });
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), platform::ClipboardImageRefusal::Damaged);
    }
    for (auto const& whole : { baseline, progressive, webp }) {
        auto decoded = platform::decode_clipboard_image({ "image/png", whole });
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->width, 64u);
    }
    // An ancillary chunk with a bad CRC is skipped by the decoder with a warning: the image is whole.
    auto const png = png_of(40, 30, 9);
    auto const after_header = 8 + 12 + 13;
    auto text = testing::png_chunk("tEXt", std::string("Comment\0a note", 14));
    text[text.size() - 1] ^= 0x01;
    auto decoded = platform::decode_clipboard_image({ "image/png", png.substr(0, after_header) + text + png.substr(after_header) });
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba, solid_rgba(40, 30, 9));
}

// Scan scripts libjpeg's encoder takes, for its three components (Y, Cb, Cr): {count, {components}, Ss, Se, Ah, Al}.
// Its own simple progression: DC, then the AC bands, then each refinement to the last bit.
std::vector<jpeg_scan_info> const SIMPLE_PROGRESSION {
    { 3, { 0, 1, 2 }, 0, 0, 0, 1 }, { 1, { 0 }, 1, 5, 0, 2 }, { 1, { 2 }, 1, 63, 0, 1 }, { 1, { 1 }, 1, 63, 0, 1 },
    { 1, { 0 }, 6, 63, 0, 2 }, { 1, { 0 }, 1, 63, 2, 1 }, { 3, { 0, 1, 2 }, 0, 0, 1, 0 }, { 1, { 2 }, 1, 63, 1, 0 },
    { 1, { 1 }, 1, 63, 1, 0 }, { 1, { 0 }, 1, 63, 1, 0 },
};

TEST(ClipboardImageDecoding, WholeJpegsThatLeaveOutWhatTheyMayDecodeAndCutOnesStayDamaged)
{
    // Every frequency from 21 on left out, for every component.
    std::vector<jpeg_scan_info> const low_frequencies {
        { 3, { 0, 1, 2 }, 0, 0, 0, 1 }, { 1, { 0 }, 1, 5, 0, 2 }, { 1, { 2 }, 1, 20, 0, 1 }, { 1, { 1 }, 1, 20, 0, 1 },
        { 1, { 0 }, 6, 20, 0, 2 }, { 1, { 0 }, 1, 20, 2, 1 }, { 3, { 0, 1, 2 }, 0, 0, 1, 0 }, { 1, { 2 }, 1, 20, 1, 0 },
        { 1, { 1 }, 1, 20, 1, 0 }, { 1, { 0 }, 1, 20, 1, 0 },
    };
    auto const without_last_refinement = std::vector(SIMPLE_PROGRESSION.begin(), SIMPLE_PROGRESSION.end() - 1);
    auto const without_refinements = std::vector(SIMPLE_PROGRESSION.begin(), SIMPLE_PROGRESSION.begin() + 6);
    // Sequential, each component in a scan of its own.
    std::vector<jpeg_scan_info> const one_scan_per_component {
        { 1, { 0 }, 0, 63, 0, 0 }, { 1, { 1 }, 0, 63, 0, 0 }, { 1, { 2 }, 0, 63, 0, 0 },
    };
    auto const baseline = noisy_jpeg(64, 64, false);
    auto const separate = noisy_jpeg(64, 64, false, one_scan_per_component);
    auto const progressive = noisy_jpeg(64, 64, true);
    auto const without_end = [](std::string const& jpeg) {
        EXPECT_TRUE(jpeg.ends_with("\xFF\xD9"));
        return jpeg.substr(0, jpeg.size() - 2);
    };
    auto const before_scan = [](std::string const& jpeg, int number) {
        std::size_t at = 0;
        for (int i = 0; i < number && at != std::string::npos; ++i)
            at = jpeg.find("\xFF\xDA", at + 1);
        EXPECT_NE(at, std::string::npos);
        return jpeg.substr(0, at);
    };

    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> const wholes {
        { "baseline without its end marker", without_end(baseline) },
        { "progressive leaving out frequencies 21 to 63", noisy_jpeg(64, 64, true, low_frequencies) },
        { "progressive leaving out the last refinement bit of one component", noisy_jpeg(64, 64, true, without_last_refinement) },
        { "progressive leaving out every last refinement bit", noisy_jpeg(64, 64, true, without_refinements) },
    };
    auto const reference = platform::decode_clipboard_image({ "image/jpeg", baseline });
    ASSERT_TRUE(reference.has_value());
    for (auto const& c : wholes) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/jpeg", c.bytes });
        EXPECT_TRUE(decoded.has_value()) << static_cast<int>(decoded.error());
        if (!decoded)
            continue;
        EXPECT_EQ(decoded->width, 64u);
        EXPECT_EQ(decoded->height, 64u);
    }
    // The end marker was all that was left out: the same pixels.
    auto const without_end_decoded = platform::decode_clipboard_image({ "image/jpeg", without_end(baseline) });
    ASSERT_TRUE(without_end_decoded.has_value());
    EXPECT_EQ(without_end_decoded->rgba, reference->rgba);

    std::vector<Case> const damaged {
        { "baseline cut at half, no end marker", baseline.substr(0, baseline.size() / 2) },
        { "baseline missing its last byte of coded data", baseline.substr(0, baseline.size() - 3) },
        { "sequential cut before its last component's scan", before_scan(separate, 3) },
        { "sequential cut before its last component's scan, its end marker put after", before_scan(separate, 3) + "\xFF\xD9" },
        { "progressive without its end marker", without_end(progressive) },
        { "progressive cut before its second scan, its end marker put after", before_scan(progressive, 2) + "\xFF\xD9" },
        { "progressive cut before its fifth scan, its end marker put after", before_scan(progressive, 5) + "\xFF\xD9" },
        { "progressive cut before its sixth scan, its end marker put after", before_scan(progressive, 6) + "\xFF\xD9" },
    };
    for (auto const& c : damaged) {
        SCOPED_TRACE(c.name);
        auto decoded = platform::decode_clipboard_image({ "image/jpeg", c.bytes });
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), platform::ClipboardImageRefusal::Damaged);
    }
}

TEST(ClipboardImageDecoding, AHiddenPictureOf20000PixelsASideCostsNoMemory)
{
    // Each hides a 20,000 x 20,000 px PNG (1.6 GB decoded) behind a small header. Run apart, so the peak memory
    // measured is what decoding them cost.
    auto const& bomb = testing::png_bomb();
    std::vector<platform::ClipboardImageData> const offers {
        { "image/svg+xml", testing::svg_embedding(bomb) },
        { "image/png", testing::svg_embedding(bomb) },
        { "image/x-icns", testing::icns_holding(bomb) },
        { "image/bmp", testing::icns_holding(bomb) },
        { "image/png", bomb },
    };
    auto const before = testing::own_peak_rss_bytes();
    auto child = testing::run_in_child([&] {
        for (auto const& offer : offers) {
            if (platform::decode_clipboard_image(offer))
                return 1;
        }
        return 0;
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_code, 0) << "one of them was decoded";
    EXPECT_LT(child.peak_rss_bytes, before + 256ull * 1024 * 1024);
}

TEST(ClipboardFileLists, OnlyLocalFileUrisGivePaths)
{
    using Paths = std::optional<std::vector<std::string>>;
    struct Case {
        std::string name;
        std::string text;
        Paths uri_list;
    };
    std::vector<Case> const cases {
        { "two files, CRLF", "file:///tmp/a.png\r\nfile:///tmp/b%20c.blend\r\n",
            Paths { { "/tmp/a.png", "/tmp/b c.blend" } } },
        { "comments and blank lines skipped", "# copied\n\nfile:///tmp/a.png", Paths { { "/tmp/a.png" } } },
        { "localhost host", "file://localhost/tmp/a.png", Paths { { "/tmp/a.png" } } },
        { "another host", "file://server/tmp/a.png", std::nullopt },
        { "another scheme", "https://example.com/a.png", std::nullopt },
        { "one bad line spoils the list", "file:///tmp/a.png\nhttps://example.com/b.png", std::nullopt },
        { "a bare path", "/tmp/a.png", std::nullopt },
        { "an escaped slash", "file:///tmp/a%2Fb.png", std::nullopt },
        { "empty", "", Paths { std::vector<std::string> {} } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::paths_from_uri_list(c.text), c.uri_list);
    }
    EXPECT_EQ(platform::paths_from_copied_files("copy\nfile:///tmp/a.png\nfile:///tmp/b.png"),
        Paths({ "/tmp/a.png", "/tmp/b.png" }));
    EXPECT_EQ(platform::paths_from_copied_files("cut\nfile:///tmp/a.png"), Paths({ "/tmp/a.png" }));
    EXPECT_EQ(platform::paths_from_copied_files("file:///tmp/a.png"), std::nullopt);
    EXPECT_EQ(platform::paths_from_copied_files("move\nfile:///tmp/a.png"), std::nullopt);
}

class PasteCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clipboard images are turned into PNG by the tool of the resources folder.
        fs::create_directories(test.data.path() / "resources" / "tools");
        fs::create_symlink(QUORVEL_CLIPBOARD_IMAGE_TOOL, test.data.path() / "resources" / "tools" / "quorvel-clipboard-image");
        test.start();
        test.state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
        Workspace workspace;
        workspace.id = WORKSPACE;
        workspace.path = project.path().string();
        workspace.user_id = "u1";
        test.state->workspace_store.lock()->workspaces.push_back(workspace);
    }

    Json ok(std::string const& command, Json const& arguments)
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Resolved) << command << ": " << result.text;
        return result.kind == AnswerKind::Resolved ? result.json() : Json();
    }
    Pair error(std::string const& command, Json const& arguments)
    {
        auto result = test.call(command, arguments.dump());
        EXPECT_EQ(result.kind, AnswerKind::Rejected) << command << ": " << result.text;
        if (result.kind != AnswerKind::Rejected)
            return {};
        auto json = result.json();
        return { json["kind"].get<std::string>(), json["message"].get<std::string>() };
    }
    Json import_bytes_args(std::string const& name, std::string const& base64)
    {
        return { { "workspaceId", WORKSPACE }, { "sessionId", SESSION }, { "name", name }, { "dataBase64", base64 } };
    }
    Json paste() { return ok("attachment_paste_clipboard", { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }); }
    fs::path root() const { return project.path() / ".vfx" / "attachments"; }
    fs::path source(std::string const& name, std::string const& bytes)
    {
        write_bytes(sources.path() / name, bytes);
        return sources.path() / name;
    }
    std::size_t stored_copies() const
    {
        std::size_t count = 0;
        for (auto const& item : fs::directory_iterator(root() / "store"))
            count += item.is_regular_file() ? 1 : 0;
        return count;
    }

    TempDir project;
    TempDir sources;
    TestApp test;
};

TEST_F(PasteCommands, ImportBytesStoresTheImageUnderItsDetectedExtension)
{
    auto const png = png_of(4, 3);
    struct Case {
        std::string given;
        std::string stored;
    };
    std::vector<Case> const cases {
        { "shot.jpg", "shot.png" },
        { "folder/inner/shot.png", "shot.png" },
        { "no-dot", "no-dot.png" },
        { "", "attachment.png" },
        { "a.b.webp", "a.b.png" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        auto view = ok("attachment_import_bytes", import_bytes_args(c.given, base64_encode(png)));
        EXPECT_EQ(view["name"], c.stored);
        EXPECT_EQ(view["extension"], "png");
        EXPECT_EQ(view["kind"], "image");
        EXPECT_EQ(view["media_type"], "image/png");
        EXPECT_EQ(view["copied"], true);
        EXPECT_EQ(view["state"], "ready");
        EXPECT_EQ(view["session_id"], SESSION);
        EXPECT_EQ(view["sha256"], testing::digest_of(png));
        EXPECT_EQ(view["bytes"].get<double>(), static_cast<double>(png.size()));
    }
    // One content, one stored copy, whatever the names.
    EXPECT_EQ(read_bytes(stored_copy_path(root(), testing::digest_of(png), "png")), png);
    EXPECT_EQ(stored_copies(), 1u);

    auto const jpeg = std::string("\xFF\xD8\xFF\xE0 jpeg body");
    EXPECT_EQ(ok("attachment_import_bytes", import_bytes_args("photo.png", base64_encode(jpeg)))["name"], "photo.jpg");
    auto const webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    EXPECT_EQ(ok("attachment_import_bytes", import_bytes_args("x", base64_encode(webp)))["extension"], "webp");
}

TEST_F(PasteCommands, ImportBytesRefusesWhatItCannotStore)
{
    Pair const too_large { "validation", "Pasted images must be under 32 MB." };
    Pair const damaged { "validation", "The pasted image is damaged." };
    Pair const wrong_format { "validation", "Only PNG, JPEG and WebP images can be pasted." };
    auto const png64 = base64_encode(png_of(2, 2));
    struct Case {
        std::string name;
        std::string base64;
        Pair expected;
    };
    std::vector<Case> const cases {
        { "empty", "", too_large },
        { "line break", png64.substr(0, 8) + "\n" + png64.substr(8), damaged },
        { "closing padding left off", png64.substr(0, png64.find('=')), damaged },
        { "data-url prefix", "data:image/png;base64," + png64, damaged },
        { "gif", base64_encode("GIF89a\x01\x00\x01\x00\x80\x00\x00"), wrong_format },
        { "webp header in 12 bytes", base64_encode(std::string("RIFF\0\0\0\0WEBP", 12)), wrong_format },
        { "text", base64_encode("hello"), wrong_format },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("attachment_import_bytes", import_bytes_args("x.png", c.base64)), c.expected);
    }
    EXPECT_EQ(error("attachment_import_bytes",
                  { { "workspaceId", WORKSPACE }, { "sessionId", "chat-1" }, { "name", "x.png" }, { "dataBase64", png64 } }),
        Pair("validation", "Unknown session."));
    EXPECT_FALSE(fs::exists(root() / "entries") && !fs::is_empty(root() / "entries"));
}

TEST_F(PasteCommands, ImportBytesChecksTheLengthBeforeTheFolderAndTheDecoding)
{
    // The command body itself: 44 MB of JSON through the dispatcher would only time the JSON reader.
    auto run = [&](std::string workspace, std::string text) {
        auto answer = asio::co_spawn(async_runtime(),
            commands::attachment_import_bytes(*test.state, std::move(workspace), SESSION, "x", std::move(text)), asio::use_future);
        auto result = answer.get();
        return result ? Pair() : Pair(std::string(error_kind_word(result.error().kind)), result.error().message);
    };
    // One character over the limit is refused even for a project folder that does not exist.
    std::string text(MAX_PASTED_BASE64_CHARS + 1, 'A');
    EXPECT_EQ(run("nowhere", text), Pair("validation", "Pasted images must be under 32 MB."));
    // At the limit the text is decoded: a damaged one says so.
    text.pop_back();
    text.back() = '*';
    EXPECT_EQ(run(WORKSPACE, text), Pair("validation", "The pasted image is damaged."));
}

TEST(SavePastedImage, AcceptsExactlyTheLargestSize)
{
    TempDir project;
    auto const root = project.path() / ".vfx" / "attachments";
    std::string bytes = PNG_SIGNATURE;
    bytes.resize(MAX_PASTED_IMAGE_BYTES, '\0');
    auto saved = save_pasted_image(root, SESSION, "big", bytes);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(saved->bytes, static_cast<double>(MAX_PASTED_IMAGE_BYTES));
    bytes.push_back('\0');
    auto refused = save_pasted_image(root, SESSION, "big", bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Pasted images must be under 32 MB.");
}

TEST_F(PasteCommands, ClipboardFilesWinOverTheImage)
{
    auto const a = source("a.png", "aaa");
    test.clipboard->hold(std::vector<std::string> { a.string() }, platform::ClipboardImageData { "image/png", png_of(2, 2) });
    auto answer = paste();
    EXPECT_EQ(answer["kind"], "files");
    ASSERT_EQ(answer["attachments"].size(), 1u);
    EXPECT_EQ(answer["attachments"][0]["name"], "a.png");
    EXPECT_EQ(answer["failures"], Json::array());
    EXPECT_EQ(test.clipboard->image_reads, 0);
}

TEST_F(PasteCommands, AnOfferedImageThatDidNotArriveIsSaidNotPassedOffAsAnEmptyClipboard)
{
    struct Case {
        platform::ClipboardImageMiss miss;
        std::string kind;
        std::vector<std::string> failures;
    };
    std::vector<Case> const cases {
        { platform::ClipboardImageMiss::NotOffered, "none", {} },
        { platform::ClipboardImageMiss::Unreadable, "image", { "The copied image could not be read from the clipboard." } },
        { platform::ClipboardImageMiss::TooLarge, "image", { "Pasted images must be under 32 MB." } },
        { platform::ClipboardImageMiss::Changed, "image", { "The clipboard changed while the copied image was read." } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.miss));
        test.clipboard->hold(std::nullopt, std::nullopt);
        test.clipboard->image_miss = c.miss;
        auto answer = paste();
        EXPECT_EQ(answer["kind"], c.kind);
        EXPECT_EQ(answer["attachments"], Json::array());
        EXPECT_EQ(answer["failures"], Json(c.failures));
    }
}

TEST_F(PasteCommands, BothReadsOfAPasteWantTheCopyOfItsAsking)
{
    test.clipboard->hold(std::nullopt, std::nullopt);
    paste();
    ASSERT_EQ(test.clipboard->moments.size(), 2u);
    // The image read, asked once the file list is known, wants the same copy as the list read.
    EXPECT_EQ(test.clipboard->moments[0], test.clipboard->moments[1]);
}

TEST_F(PasteCommands, ClipboardFileListsThatLeadNowhereFallBackToTheImage)
{
    auto const folder = sources.path() / "shots";
    fs::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < 25; ++i)
        files.push_back(source("f" + std::to_string(i) + ".txt", "text " + std::to_string(i)).string());

    struct Case {
        std::string name;
        std::optional<std::vector<std::string>> files;
        std::optional<platform::ClipboardImageData> image;
        std::string kind;
        std::size_t attachments;
        std::vector<std::string> failures;
    };
    auto const missing = (sources.path() / "gone.png").string();
    std::vector<Case> const cases {
        { "only missing and relative paths, no image", std::vector<std::string> { missing, "a.png" }, std::nullopt, "none", 0, {} },
        { "nothing at all", std::nullopt, std::nullopt, "none", 0, {} },
        { "a copied folder", std::vector<std::string> { folder.string() }, std::nullopt, "files", 0,
            { "shots: Only files can be attached." } },
        { "25 files", files, std::nullopt, "files", 20, { "Only 20 files can be attached at once." } },
        { "damaged png data", std::nullopt, platform::ClipboardImageData { "image/png", PNG_SIGNATURE + "xx" }, "image", 0,
            { "The copied image is damaged." } },
        { "missing files, then an image", std::vector<std::string> { missing },
            platform::ClipboardImageData { "image/png", png_of(3, 3) }, "image", 1, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test.clipboard->hold(c.files, c.image);
        auto answer = paste();
        EXPECT_EQ(answer["kind"], c.kind);
        EXPECT_EQ(answer["attachments"].size(), c.attachments);
        EXPECT_EQ(answer["failures"], Json(c.failures));
    }
}

TEST_F(PasteCommands, ClipboardImageIsStoredAsANamedPng)
{
    auto const pixels = solid_rgba(6, 4, 11);
    auto const expected_png = encode_clipboard_png({ 6, 4, pixels }).value();
    // What is stored is the PNG of the decoded pixels.
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/png", expected_png });
    auto first = paste();
    auto second = paste();
    for (auto const& answer : { first, second }) {
        EXPECT_EQ(answer["kind"], "image");
        ASSERT_EQ(answer["attachments"].size(), 1u);
        auto const& view = answer["attachments"][0];
        auto const digest = view["sha256"].get<std::string>();
        EXPECT_EQ(view["name"], "Pasted image " + digest.substr(0, 6) + ".png");
        EXPECT_EQ(view["extension"], "png");
        EXPECT_EQ(view["copied"], true);
        auto stored = platform::decode_clipboard_image({ "image/png", read_bytes(stored_copy_path(root(), digest, "png")) });
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->rgba, pixels);
    }
    EXPECT_NE(first["attachments"][0]["id"], second["attachments"][0]["id"]);
    EXPECT_EQ(first["attachments"][0]["sha256"], second["attachments"][0]["sha256"]);
    EXPECT_EQ(stored_copies(), 1u);
}

TEST_F(PasteCommands, ClipboardImageWhosePngIsTooLargeIsOneFailureLine)
{
    // Noise does not compress: 3000 × 2900 RGBA pixels give a PNG above 32 MiB.
    std::mt19937 random { 42 };
    std::string noise(3000ull * 2900 * 4, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    auto png = encode_clipboard_png({ 3000, 2900, noise }).value();
    ASSERT_GT(png.size(), MAX_PASTED_IMAGE_BYTES);
    // Seconds of decoding and encoding, more on a loaded machine: within the tool's own bounds.
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/png", std::move(png) });
    auto answer = paste();
    EXPECT_EQ(answer["kind"], "image");
    EXPECT_EQ(answer["attachments"], Json::array());
    EXPECT_EQ(answer["failures"], Json::array({ "Pasted images must be under 32 MB." }));
}

// Progressive, 2048 x 2048 px, its last scan written 3,000 times more: each copy is a pass over the whole image, so
// its decoder works for about half a minute over a few hundred kilobytes.
std::string const& slow_jpeg()
{
    static std::string const jpeg = testing::jpeg_with_repeated_scans(2048, 2048, 3000);
    return jpeg;
}

using Refusal = platform::ClipboardImageRefusal;

std::expected<std::string, Refusal> png_from_tool(ClipboardImageTool const& tool, std::string bytes)
{
    return asio::co_spawn(async_runtime(), clipboard_image_png(tool, std::move(bytes)), asio::use_future).get();
}

TEST(ClipboardImageTool, AnswersThePngOrWhyItGaveNone)
{
    ClipboardImageTool const tool { .program = QUORVEL_CLIPBOARD_IMAGE_TOOL, .time_limit = std::chrono::seconds(60) };
    auto const pixels = solid_rgba(6, 4, 5);
    auto png = png_from_tool(tool, encode_clipboard_png({ 6, 4, pixels }).value());
    ASSERT_TRUE(png.has_value());
    auto decoded = platform::decode_clipboard_image({ "image/png", *png });
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba, pixels);
    // A bitmap and a JPEG come back as PNG of their size.
    auto from_bitmap = png_from_tool(tool, bmp_of(33, 17));
    ASSERT_TRUE(from_bitmap.has_value());
    EXPECT_EQ(images::png_header_size(*from_bitmap)->width, 33u);
    auto from_jpeg = png_from_tool(tool, testing::progressive_jpeg(40, 30));
    ASSERT_TRUE(from_jpeg.has_value());
    EXPECT_EQ(images::png_header_size(*from_jpeg)->height, 30u);

    struct Case {
        std::string name;
        std::string bytes;
        Refusal refusal;
    };
    std::vector<Case> const cases {
        { "a png header claiming 20,000 x 20,000 px", png_header_claiming(20'000, 20'000), Refusal::TooLarge },
        { "a bitmap 70,000 px wide", testing::rle8_bitmap(70'000, 1), Refusal::TooLarge },
        { "damaged png data", PNG_SIGNATURE + "not a png", Refusal::Damaged },
        { "a png cut short", png_of(40, 30).substr(0, 100), Refusal::Damaged },
        { "an svg drawing", testing::plain_svg(), Refusal::Unsupported },
        { "no bytes", "", Refusal::Unsupported },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = png_from_tool(tool, c.bytes);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.refusal);
    }
    auto missing = png_from_tool({ .program = "/nonexistent/quorvel-clipboard-image" }, png_of(2, 2));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Refusal::ToolFailed);
}

TEST(ClipboardImageTool, ASlowImageIsRefusedByItsCpuCapOrTheTimeLimit)
{
    struct Case {
        std::string name;
        ClipboardImageTool tool;
        // Well below the other bound, so the answer shows which one ended the tool.
        std::chrono::seconds within;
    };
    std::vector<Case> const cases {
        { "its cpu cap of 1 s", { .program = QUORVEL_CLIPBOARD_IMAGE_TOOL, .time_limit = std::chrono::seconds(300),
              .cpu_limit = std::chrono::seconds(1) }, std::chrono::seconds(150) },
        { "a time limit of 2 s", { .program = QUORVEL_CLIPBOARD_IMAGE_TOOL, .time_limit = std::chrono::seconds(2) },
            std::chrono::seconds(2) + std::chrono::seconds(5) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const start = std::chrono::steady_clock::now();
        auto answer = png_from_tool(c.tool, slow_jpeg());
        auto const took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), Refusal::TooSlow);
        EXPECT_LT(took, c.within);
    }
}

TEST_F(PasteCommands, ASlowImageIsOneFailureLineWithinTheTimeLimit)
{
    test.state->clipboard_image_time_limit = std::chrono::seconds(2);
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/jpeg", slow_jpeg() });
    auto const start = std::chrono::steady_clock::now();
    auto answer = paste();
    auto const took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answer["kind"], "image");
    EXPECT_EQ(answer["attachments"], Json::array());
    EXPECT_EQ(answer["failures"], Json::array({ "The copied image took too long to read." }));
    // Decoded in the app, this image took minutes.
    EXPECT_LT(took, std::chrono::seconds(2) + std::chrono::seconds(5));
}

TEST_F(PasteCommands, ARefusedClipboardImageSaysWhyUnlessThePageMayStillFindIt)
{
    auto const png = png_of(40, 30);
    struct Case {
        std::string name;
        std::string bytes;
        std::string kind;
        std::vector<std::string> failures;
    };
    std::vector<Case> const cases {
        { "a png cut short", png.substr(0, png.size() / 2), "image", { "The copied image is damaged." } },
        { "a jpeg cut before its end", testing::progressive_jpeg(40, 30).substr(0, 300), "image",
            { "The copied image is damaged." } },
        { "a png of 20,000 x 20,000 px", png_header_claiming(20'000, 20'000), "image",
            { "Pasted images must be under 32 MB." } },
        { "a bitmap 70,000 px wide", testing::rle8_bitmap(70'000, 1), "image", { "Pasted images must be under 32 MB." } },
        // Formats not pasted here: the page may still paste its own clipboard's bytes.
        { "an svg drawing", testing::plain_svg(), "none", {} },
        { "a gif", std::string("GIF89a\x02\0\x02\0\0\0\0", 13), "none", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/png", c.bytes });
        auto answer = paste();
        EXPECT_EQ(answer["kind"], c.kind);
        EXPECT_EQ(answer["attachments"], Json::array());
        EXPECT_EQ(answer["failures"], Json(c.failures));
    }
    // Without the tool nothing can be said of the image.
    fs::remove(test.data.path() / "resources" / "tools" / "quorvel-clipboard-image");
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/png", png });
    auto answer = paste();
    EXPECT_EQ(answer["kind"], "none");
    EXPECT_EQ(answer["failures"], Json::array());
}

TEST_F(PasteCommands, AnyClipboardImageLeavesTheAppsMemoryWithin256MiB)
{
    // Within the bounds, and each hundreds of megabytes once decoded: in the app they stayed there for good.
    std::vector<std::pair<std::string, std::string>> const images {
        { "an RLE8 bitmap of 11,000 x 11,000 px in a kilobyte", testing::rle8_bitmap(11'000, 11'000) },
        { "a png of 11,500 x 11,500 px", testing::png_of_zero_rows(11'500, 11'500) },
    };
    // Decoding and encoding 121 million pixels takes many seconds on a loaded machine: the time is not what this
    // test is about, so the tool may be stopped first (an answer of "too slow").
    test.state->clipboard_image_time_limit = std::chrono::seconds(15);
    for (auto const& [name, bytes] : images) {
        SCOPED_TRACE(name);
        test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/png", bytes });
        ASSERT_TRUE(testing::reset_own_peak_rss());
        auto const before = testing::own_status_bytes("VmRSS");
        auto answer = paste();
        auto const peak = testing::own_status_bytes("VmHWM");
        // Stored as a PNG, or refused as too slow on a loaded machine: either way it was decoded elsewhere.
        EXPECT_EQ(answer["kind"], "image") << answer.dump();
        EXPECT_LT(peak, before + 256ull * 1024 * 1024);
    }
}

TEST_F(PasteCommands, FileCommandsAndWorkspaceChangesAnswerWhileEightSlowPastesRun)
{
    test.state->clipboard_image_time_limit = std::chrono::seconds(8);
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/jpeg", slow_jpeg() });
    auto const artifact = project.path() / "render.png";
    write_bytes(artifact, "png-bytes");
    std::vector<std::future<testing::CallResult>> pastes;
    for (int i = 0; i < 8; ++i)
        pastes.push_back(std::async(std::launch::async, [this] { return test.call("attachment_paste_clipboard",
            Json { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }.dump()); }));
    // As many pastes as may hold an image at once have theirs and are decoding it; the others wait their turn.
    ASSERT_TRUE(testing::eventually([&] { return test.clipboard->image_reads == static_cast<int>(MAX_IMAGE_PASTES_AT_ONCE); }));
    auto pastes_answered = [&] {
        return std::ranges::count_if(pastes, [](auto& paste) { return paste.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };

    auto setup = test.call("setup_status", "{}");
    auto read = test.call("artifact_read", Json { { "target", artifact.string() } }.dump());
    auto policy = test.call("workspace_set_policy", Json { { "id", WORKSPACE }, { "policy", "allow" } }.dump());
    EXPECT_EQ(pastes_answered(), 0) << "the commands waited behind the pastes";
    // Its answer (here: no documents folder in the test's home) is beside the point: that it came.
    EXPECT_TRUE(setup.kind == AnswerKind::Resolved || setup.kind == AnswerKind::Rejected) << setup.text;
    EXPECT_EQ(read.kind, AnswerKind::Resolved) << read.text;
    EXPECT_EQ(read.json(), Json(base64_encode("png-bytes")));
    EXPECT_EQ(policy.kind, AnswerKind::Resolved) << policy.text;

    for (auto& paste : pastes) {
        auto answer = paste.get();
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.json()["kind"], "image");
        EXPECT_EQ(answer.json()["failures"], Json::array({ "The copied image took too long to read." }));
    }
}

// The decoding tools this process has running now.
int decoding_tools()
{
    int count = 0;
    auto const parent = std::to_string(::getpid());
    std::error_code error;
    // Processes come and go while the folder is read: nothing here may throw.
    for (fs::directory_iterator entry { "/proc", error }, end; !error && entry != end; entry.increment(error)) {
        std::ifstream stat { entry->path() / "stat" };
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, the parent follows the last ')'.
        auto const name_end = line.rfind(')');
        auto const name_start = line.find('(');
        if (name_end == std::string::npos || name_start == std::string::npos)
            continue;
        std::istringstream rest { line.substr(name_end + 2) };
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        count += ppid == parent && line.substr(name_start + 1, name_end - name_start - 1).starts_with("quorvel-clipboa");
    }
    return count;
}

TEST_F(PasteCommands, PastesAskedAtOnceHoldAndDecodeOnlyABoundedNumberOfImages)
{
    test.state->clipboard_image_time_limit = std::chrono::seconds(3);
    test.clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/jpeg", slow_jpeg() });
    std::vector<std::future<testing::CallResult>> pastes;
    for (int i = 0; i < 8; ++i)
        pastes.push_back(std::async(std::launch::async, [this] { return test.call("attachment_paste_clipboard",
            Json { { "workspaceId", WORKSPACE }, { "sessionId", SESSION } }.dump()); }));
    auto all_answered = [&] {
        return std::ranges::all_of(pastes, [](auto& paste) { return paste.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    };
    int most_tools = 0;
    while (!all_answered()) {
        most_tools = std::max(most_tools, decoding_tools());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(most_tools, 1);
    EXPECT_LE(most_tools, static_cast<int>(MAX_IMAGE_PASTES_AT_ONCE));
    EXPECT_EQ(test.clipboard->image_reads, 8);
    for (auto& paste : pastes) {
        auto answer = paste.get();
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.json()["failures"], Json::array({ "The copied image took too long to read." }));
    }
}

TEST_F(PasteCommands, ThumbnailIsServedWithinItsSizeAndOnlyFromAPlainFile)
{
    auto view = ok("attachment_import_bytes", import_bytes_args("x.png", base64_encode(png_of(2, 2))));
    auto const id = view["id"].get<std::string>();
    auto const thumb = thumbnail_path(root(), view["sha256"].get<std::string>());
    Json const args { { "workspaceId", WORKSPACE }, { "id", id } };

    EXPECT_EQ(error("attachment_thumbnail", args), Pair("not_found", "No preview yet."));

    std::string exact(524'288, '\0');
    for (std::size_t i = 0; i < exact.size(); ++i)
        exact[i] = static_cast<char>(i * 31);
    write_bytes(thumb, exact);
    EXPECT_EQ(ok("attachment_thumbnail", args), Json(base64_encode(exact)));

    write_bytes(thumb, exact + "x");
    EXPECT_EQ(error("attachment_thumbnail", args), Pair("validation", "The preview is too large."));

    // A link in the thumbnail's place is not the media engine's file, wherever it points.
    auto const outside = source("secret.jpg", "outside the store");
    fs::remove(thumb);
    fs::create_symlink(outside, thumb);
    EXPECT_EQ(error("attachment_thumbnail", args), Pair("not_found", "No preview yet."));
    fs::remove(thumb);
    // A folder of that name is there but cannot be read as a preview.
    fs::create_directories(thumb);
    EXPECT_EQ(error("attachment_thumbnail", args), Pair("storage", "The preview could not be read."));

    EXPECT_EQ(error("attachment_thumbnail", { { "workspaceId", WORKSPACE }, { "id", "not-an-id" } }),
        Pair("validation", "Unknown attachment."));
}

}
}
