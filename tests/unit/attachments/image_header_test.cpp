// Image headers read by our own code: the format from the first bytes and the size from the header, for the
// formats the app and the helper decode, and nothing for the rest.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/images/image_header.hpp"
#include "support/hostile_images.hpp"

namespace quorvel {
namespace {

using images::ImageFormat;

std::string le16(std::uint32_t value) { return { static_cast<char>(value), static_cast<char>(value >> 8) }; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }
std::string be16(std::uint32_t value) { return { static_cast<char>(value >> 8), static_cast<char>(value) }; }
std::string be32(std::uint32_t value) { return testing::big_endian_32(value); }

// A JPEG's start: an APP0 segment, a fill byte, then a frame header of the given marker.
std::string jpeg(std::uint32_t width, std::uint32_t height, char marker = '\xC0')
{
    std::string app0 = std::string("\xFF\xE0", 2) + be16(16) + std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14);
    std::string frame = std::string("\xFF", 1) + marker + be16(17) + "\x08" + be16(height) + be16(width) + "\x03"
        + std::string(9, '\x11');
    return std::string("\xFF\xD8", 2) + app0 + "\xFF" + frame + std::string("\xFF\xDA", 2) + be16(8) + std::string(6, '\0');
}

std::string riff(std::string const& chunk, std::string const& data)
{
    return "RIFF" + le32(static_cast<std::uint32_t>(4 + 8 + data.size())) + "WEBP" + chunk
        + le32(static_cast<std::uint32_t>(data.size())) + data;
}

std::string webp_lossy(std::uint32_t width, std::uint32_t height)
{
    return riff("VP8 ", std::string("\x10\x02\x00\x9d\x01\x2a", 6) + le16(width) + le16(height) + std::string(8, '\0'));
}

std::string webp_lossless(std::uint32_t width, std::uint32_t height)
{
    return riff("VP8L", "\x2f" + le32((width - 1) | ((height - 1) << 14)) + std::string(8, '\0'));
}

std::string webp_extended(std::uint32_t width, std::uint32_t height)
{
    auto le24 = [](std::uint32_t value) { return le16(value & 0xFFFF) + std::string(1, static_cast<char>(value >> 16)); };
    return riff("VP8X", std::string(4, '\0') + le24(width - 1) + le24(height - 1));
}

std::string gif(std::uint32_t width, std::uint32_t height) { return "GIF89a" + le16(width) + le16(height) + std::string(3, '\0'); }

// A GIF of a `width` x `height` screen with a local colour table per frame, a graphic control extension before each
// frame, and square frames of the given sides, each with one sub-block of data.
std::string gif_frames(std::uint32_t width, std::uint32_t height, std::vector<std::uint32_t> const& sides)
{
    std::string out = "GIF89a" + le16(width) + le16(height) + std::string(3, '\0');
    for (auto side : sides) {
        out += std::string("\x21\xF9\x04\0\0\0\0\0", 8);
        // Packed field: a local table of two colours.
        out += "," + le16(0) + le16(0) + le16(side) + le16(side) + "\x80" + std::string(6, '\x11') + "\x02"
            + std::string("\x03\x84\x1d\x05\0", 5);
    }
    return out + ";";
}

// A TIFF whose one directory (width, height as SHORT or LONG) lies after `gap` bytes of pixels.
std::string tiff(bool little, std::uint32_t width, std::uint32_t height, std::size_t gap)
{
    auto u16 = [&](std::uint32_t value) { return little ? le16(value) : be16(value); };
    auto u32 = [&](std::uint32_t value) { return little ? le32(value) : be32(value); };
    auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
        return u16(tag) + u16(type) + u32(1) + (type == 3 ? u16(value) + u16(0) : u32(value));
    };
    return std::string(little ? "II" : "MM") + u16(42) + u32(static_cast<std::uint32_t>(8 + gap)) + std::string(gap, '\x55')
        + u16(3) + entry(254, 4, 0) + entry(256, 3, width) + entry(257, 4, height) + u32(0);
}

// A TIFF directory of the given entries (tag, type, value), each with one value.
std::string tiff_with(std::vector<std::array<std::uint32_t, 3>> const& entries)
{
    std::string directory = le16(static_cast<std::uint32_t>(entries.size()));
    for (auto const& [tag, type, value] : entries)
        directory += le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    return std::string("II") + le16(42) + le32(8) + directory + le32(0);
}

std::string bmp(std::int32_t width, std::int32_t height, std::uint32_t compression = 0)
{
    return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(static_cast<std::uint32_t>(width))
        + le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(24) + le32(compression) + std::string(20, '\0');
}

std::string bmp_core(std::uint32_t width, std::uint32_t height)
{
    return "BM" + le32(26) + le32(0) + le32(26) + le32(12) + le16(width) + le16(height) + le16(1) + le16(24);
}

TEST(ImageHeaders, FormatAndSizeComeFromTheHeaderOfTheKnownFormats)
{
    using Header = std::optional<std::pair<ImageFormat, std::pair<std::uint32_t, std::uint32_t>>>;
    auto header = [](ImageFormat format, std::uint32_t width, std::uint32_t height) {
        return Header { std::pair { format, std::pair { width, height } } };
    };
    struct Case {
        std::string name;
        std::string bytes;
        Header expected;
    };
    auto png_bomb_head = testing::png_of_zero_rows(20'000, 20'000, 1);
    std::vector<Case> const cases {
        { "png", testing::png_of_zero_rows(7, 5), header(ImageFormat::Png, 7, 5) },
        { "png claiming 20,000 px a side", png_bomb_head, header(ImageFormat::Png, 20'000, 20'000) },
        { "png cut in its header", png_bomb_head.substr(0, 20), std::nullopt },
        { "png of zero width", testing::png_of_zero_rows(1, 1).replace(16, 4, be32(0)), std::nullopt },
        { "jpeg, baseline", jpeg(640, 480), header(ImageFormat::Jpeg, 640, 480) },
        { "jpeg, progressive", jpeg(65'535, 3, '\xC2'), header(ImageFormat::Jpeg, 65'535, 3) },
        { "jpeg whose height comes later (DNL)", jpeg(10, 0), std::nullopt },
        { "jpeg without a frame header", std::string("\xFF\xD8\xFF\xDA", 4) + be16(8) + std::string(6, '\0'), std::nullopt },
        { "jpeg cut short", jpeg(640, 480).substr(0, 24), std::nullopt },
        { "webp, lossy", webp_lossy(300, 200), header(ImageFormat::Webp, 300, 200) },
        { "webp, lossless", webp_lossless(16'384, 1), header(ImageFormat::Webp, 16'384, 1) },
        { "webp, extended", webp_extended(20'000, 20'000), header(ImageFormat::Webp, 20'000, 20'000) },
        { "webp with an unknown chunk", riff("VP9 ", std::string(16, '\0')), std::nullopt },
        { "gif", gif(320, 240), header(ImageFormat::Gif, 320, 240) },
        // Its decoder allocates each frame by the frame's own size, and clips it to the screen where it lies.
        { "gif whose frame is larger than its screen", testing::gif_with_frame(1, 1, 0, 0, 300, 200),
            header(ImageFormat::Gif, 300, 200) },
        { "gif whose frame lies beyond its screen", testing::gif_with_frame(10, 10, 60'000, 3, 5, 4),
            header(ImageFormat::Gif, 10, 10) },
        { "gif whose frame is within its screen", testing::gif_with_frame(50, 40, 2, 2, 8, 8), header(ImageFormat::Gif, 50, 40) },
        { "gif whose large frame comes after an extension and a smaller frame", gif_frames(1, 1, { 2, 20'000 }),
            header(ImageFormat::Gif, 20'000, 20'000) },
        { "gif cut inside its second frame", gif_frames(1, 1, { 3, 700 }).substr(0, 70), header(ImageFormat::Gif, 700, 700) },
        // The loader reads the first sub-block of these two extensions whatever its length and then reads on to a
        // terminator: an empty first block does not end them, and what follows is no comment but the loader's frame.
        { "gif whose graphic control extension starts with an empty block",
            testing::gif_screen_1x1() + std::string("\x21\xF9\0", 3) + testing::gif_comment_hiding_a_frame(12'000, 12'000, std::string(1, '\0'))
                + testing::gif_last_frame_1x1(),
            header(ImageFormat::Gif, 12'000, 12'000) },
        { "gif whose application extension has an empty name block",
            testing::gif_screen_1x1() + std::string("\x21\xFF\0", 3) + testing::gif_comment_hiding_a_frame(20'000, 20'000, std::string(1, '\0'))
                + testing::gif_last_frame_1x1(),
            header(ImageFormat::Gif, 20'000, 20'000) },
        { "gif whose graphic control block is not 4 bytes long",
            testing::gif_screen_1x1() + std::string("\x21\xF9\x06\0\0\0\0\0\0\0", 10) + testing::gif_with_frame(1, 1, 0, 0, 900, 700).substr(19),
            header(ImageFormat::Gif, 900, 700) },
        // After a whole graphic control extension, the comment is one for the loader too: its data is no frame.
        { "gif whose comment holds a frame descriptor",
            testing::gif_screen_1x1() + std::string("\x21\xF9\x04\0\0\0\0\0", 8)
                + testing::gif_comment_hiding_a_frame(12'000, 12'000, std::string(1, '\0')) + testing::gif_last_frame_1x1(),
            header(ImageFormat::Gif, 1, 1) },
        // The loader reads the label of an extension labelled 0 anew when it waits for more bytes inside it.
        { "gif with an extension labelled 0", testing::gif_screen_1x1() + std::string("\x21\0\x01\x2C\0", 5) + testing::gif_last_frame_1x1(),
            std::nullopt },
        { "gif with a block the format does not know", gif(4, 4) + "\x77" + testing::gif_with_frame(1, 1, 0, 0, 900, 900).substr(13),
            std::nullopt },
        { "tiff, little-endian, directory after the pixels", tiff(true, 33, 17, 5000), header(ImageFormat::Tiff, 33, 17) },
        { "tiff, big-endian", tiff(false, 20'000, 20'000, 0), header(ImageFormat::Tiff, 20'000, 20'000) },
        { "tiff whose directory lies past the end", tiff(true, 33, 17, 0).replace(4, 4, le32(1'000'000)), std::nullopt },
        // libtiff reads the first of repeated tags and ignores the others, whatever their type.
        { "tiff with two widths, the larger first", tiff_with({ { 256, 4, 20'000 }, { 256, 4, 33 }, { 257, 4, 20'000 } }),
            header(ImageFormat::Tiff, 20'000, 20'000) },
        { "tiff with two heights, the smaller first", tiff_with({ { 256, 3, 40 }, { 257, 3, 17 }, { 257, 4, 20'000 } }),
            header(ImageFormat::Tiff, 40, 17) },
        { "tiff with a second width of another type", tiff_with({ { 256, 4, 50 }, { 256, 2, 7 }, { 257, 3, 9 } }),
            header(ImageFormat::Tiff, 50, 9) },
        { "bigtiff", std::string("II+\0\x08\0\0\0", 8) + std::string(16, '\0'), std::nullopt },
        { "bmp, bottom-up", bmp(33, 17), header(ImageFormat::Bmp, 33, 17) },
        { "bmp, top-down", bmp(33, -17), header(ImageFormat::Bmp, 33, 17) },
        { "bmp, OS/2 header", bmp_core(9, 4), header(ImageFormat::Bmp, 9, 4) },
        { "bmp holding a png", bmp(33, 17, 5), std::nullopt },
        { "bmp holding a jpeg", bmp(33, 17, 4), std::nullopt },
        { "bmp of negative width", bmp(-33, 17), std::nullopt },
        // Formats a decoder would draw or unpack whole before it knew a size: never recognised.
        { "svg", testing::plain_svg(), std::nullopt },
        { "svg embedding a png", testing::svg_embedding(png_bomb_head), std::nullopt },
        { "icns holding a png", testing::icns_holding(png_bomb_head), std::nullopt },
        { "ico", std::string("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0", 14) + std::string(16, '\0'), std::nullopt },
        { "xpm", "/* XPM */\nstatic char* x[] = {\"1 1 1 1\", \". c #000\", \".\"};\n", std::nullopt },
        { "nothing", "", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = images::image_header(c.bytes);
        Header const got = read ? header(read->format, read->size.width, read->size.height) : std::nullopt;
        EXPECT_EQ(got, c.expected);
    }
}

TEST(ImageHeaders, ReadsStayWithinTheirBounds)
{
    // A JPEG whose metadata segments run past 16 MiB before any frame header is not searched further.
    std::string segment = std::string("\xFF\xE1", 2) + be16(0xFFFF) + std::string(0xFFFD, '\0');
    std::string long_jpeg = std::string("\xFF\xD8", 2);
    for (int i = 0; i < 260; ++i)
        long_jpeg += segment;
    long_jpeg += jpeg(10, 10).substr(2);
    std::uint64_t furthest = 0;
    auto const read = [&](std::uint64_t offset, std::size_t length) {
        furthest = std::max<std::uint64_t>(furthest, offset + length);
        return offset >= long_jpeg.size() ? std::string {} : long_jpeg.substr(static_cast<std::size_t>(offset), length);
    };
    EXPECT_FALSE(images::image_header(read).has_value());
    EXPECT_LE(furthest, 16u * 1024 * 1024 + 64 * 1024);

    // A TIFF directory claiming 65,535 entries is refused without reading them.
    auto huge_directory = tiff(true, 33, 17, 0).replace(8, 2, le16(0xFFFF));
    std::size_t largest_read = 0;
    EXPECT_FALSE(images::image_header([&](std::uint64_t offset, std::size_t length) {
        largest_read = std::max(largest_read, length);
        return offset >= huge_directory.size() ? std::string {} : huge_directory.substr(static_cast<std::size_t>(offset), length);
    }).has_value());
    EXPECT_LE(largest_read, 64u);
}

}
}
