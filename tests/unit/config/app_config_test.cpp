#include "config/app_config.hpp"
#include "config/window_icon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using namespace quorvel::config;

TEST(AppConfig, MainWindow)
{
    auto const& main = main_window_config();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Quorvel");
    EXPECT_EQ((std::array { main.width, main.height, main.min_width, main.min_height }),
        (std::array { 1000, 700, 1000, 700 }));
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.transparent);
    EXPECT_TRUE(main.resizable);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.skip_taskbar);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.drag_drop);
}

TEST(AppConfig, QuickPaneWindow)
{
    auto const& quick = quick_pane_config();
    EXPECT_EQ(quick.label, "quick-pane");
    EXPECT_EQ(quick.url, "quick-pane.html");
    EXPECT_EQ(quick.title, "Quick Entry");
    EXPECT_EQ((std::array { quick.width, quick.height }), (std::array { 500, 72 }));
    EXPECT_FALSE(quick.resizable);
    EXPECT_FALSE(quick.decorations);
    EXPECT_TRUE(quick.transparent);
    EXPECT_TRUE(quick.always_on_top);
    EXPECT_TRUE(quick.skip_taskbar);
    EXPECT_FALSE(quick.visible);
    EXPECT_FALSE(quick.center); // Placed under the pointer when shown, not centred when made.
}

std::uint32_t big_endian(std::span<unsigned char const> bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

TEST(WindowIcon, SixSquarePngsOfTheirSize)
{
    std::vector<int> sizes;
    for (auto const& icon : default_window_icons()) {
        sizes.push_back(icon.size);
        // Signature, then the IHDR chunk: length 13, type, width, height, bit depth 8, colour type 6 (RGBA).
        ASSERT_GE(icon.png.size(), 33u) << icon.size;
        constexpr std::array<unsigned char, 8> SIGNATURE { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        EXPECT_TRUE(std::ranges::equal(icon.png.first(8), SIGNATURE)) << icon.size;
        EXPECT_EQ(big_endian(icon.png.subspan(8, 4)), 13u);
        EXPECT_TRUE(std::ranges::equal(icon.png.subspan(12, 4), std::string_view("IHDR"))) << icon.size;
        EXPECT_EQ(big_endian(icon.png.subspan(16, 4)), static_cast<std::uint32_t>(icon.size));
        EXPECT_EQ(big_endian(icon.png.subspan(20, 4)), static_cast<std::uint32_t>(icon.size));
        EXPECT_EQ(icon.png[24], 8) << icon.size;
        EXPECT_EQ(icon.png[25], 6) << icon.size;
    }
    EXPECT_EQ(sizes, (std::vector { 16, 24, 32, 48, 64, 256 }));
}

}
