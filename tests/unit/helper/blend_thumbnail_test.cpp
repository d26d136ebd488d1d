// The thumbnail block of .blend files, read from hand-made files of each layout.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <zlib.h>

#include "helper/blend_thumbnail.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

void put32(std::string& out, std::uint32_t value, bool little)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(little ? (value >> (8 * i)) & 0xff : (value >> (8 * (3 - i))) & 0xff));
}

void block(std::string& out, std::string_view code, std::string const& data, int pointer, bool little)
{
    out.append(code);
    put32(out, static_cast<std::uint32_t>(data.size()), little);
    out.append(static_cast<std::size_t>(pointer), '\x11');
    put32(out, 0, little);
    put32(out, 1, little);
    out.append(data);
}

// A file with a REND block, then a 2x2 thumbnail whose bottom row (stored first) is red and top row blue.
std::string blend(int pointer, bool little, bool with_thumbnail = true)
{
    std::string out = std::string("BLENDER") + (pointer == 8 ? '-' : '_') + (little ? 'v' : 'V') + "304";
    block(out, "REND", std::string(16, '\0'), pointer, little);
    if (with_thumbnail) {
        std::string data;
        put32(data, 2, little);
        put32(data, 2, little);
        for (int i = 0; i < 2; ++i)
            data.append("\xff\x00\x00\xff", 4);
        for (int i = 0; i < 2; ++i)
            data.append("\x00\x00\xff\xff", 4);
        block(out, "TEST", data, pointer, little);
    }
    block(out, "ENDB", "", pointer, little);
    return out;
}

TEST(BlendThumbnail, ReadsEveryHeaderLayoutWithTheTopRowFirst)
{
    for (int pointer : { 4, 8 })
        for (bool little : { true, false }) {
            auto info = parse_blend_bytes(blend(pointer, little));
            ASSERT_TRUE(info.has_value()) << pointer << little;
            EXPECT_EQ(info->version, "3.4");
            ASSERT_EQ(info->thumbnail_width, 2);
            ASSERT_EQ(info->thumbnail_height, 2);
            EXPECT_EQ(info->thumbnail_rgba[2], 0xff) << "top-left is blue";
            EXPECT_EQ(info->thumbnail_rgba[8], 0xff) << "bottom-left is red";
        }
}

TEST(BlendThumbnail, DamagedOrForeignFilesGiveNoThumbnail)
{
    EXPECT_FALSE(parse_blend_bytes("PK\x03\x04 not a blend").has_value());
    auto none = parse_blend_bytes(blend(8, true, false));
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->thumbnail_rgba.empty());
    // Cut inside the pixels.
    auto whole = blend(8, true);
    auto cut = parse_blend_bytes(whole.substr(0, whole.size() - 30));
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->thumbnail_rgba.empty());
    // A size that claims far more pixels than the block holds.
    auto lying = whole;
    auto test_at = lying.find("TEST");
    std::memcpy(lying.data() + test_at + 4 + 4 + 8 + 4 + 4, "\xff\xff\x00\x00", 4);
    auto refused = parse_blend_bytes(lying);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->thumbnail_rgba.empty());
}

TEST(BlendThumbnail, CompressedFilesAreUnpacked)
{
    testing::TempDir temp;
    auto path = temp.path() / "scene.blend";
    auto bytes = blend(8, true);
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
    gzclose(file);
    auto info = read_blend_info(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->thumbnail_width, 2);
}

}
}
