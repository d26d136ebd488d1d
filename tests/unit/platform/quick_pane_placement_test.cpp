#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "generated/command_bodies.hpp"
#include "quorvel/quick_pane_placement.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(QuickPanePlacement, CentresOnTheMonitorInPhysicalPixels)
{
    struct Case {
        char const* what;
        MonitorGeometry monitor;
        ScreenPoint expected;
    };
    Case const cases[] = {
        { "1920x1080 at the origin, scale 1", { 0, 0, 1920, 1080, 1.0 }, { 710, 504 } },
        { "scale 2 doubles the pane: 1000x144", { 0, 0, 3840, 2160, 2.0 }, { 1420, 1008 } },
        { "2560x1440 right of the primary, scale 1.5", { 1920, 0, 2560, 1440, 1.5 }, { 2825, 666 } },
        { "scale 1.25 truncates the pane to 625x90", { 0, 0, 1920, 1080, 1.25 }, { 647, 495 } },
        { "a monitor left of the primary", { -1920, 0, 1920, 1080, 1.0 }, { -1210, 504 } },
        { "narrower than the pane: the half rounds toward zero", { 0, 0, 401, 72, 1.0 }, { -49, 0 } },
        { "a monitor above the primary at scale 2", { 0, -2160, 3840, 2160, 2.0 }, { 1420, -1152 } },
        // A size past the signed range reads as negative, as a 32-bit conversion would.
        { "a size past the signed range", { 0, 0, 4294967196u, 1080, 1.0 }, { -300, 504 } },
        { "sums saturate instead of overflowing", { std::numeric_limits<std::int32_t>::max(), 0, 2147483647u, 72, 1.0 },
            { std::numeric_limits<std::int32_t>::max(), 0 } },
        // A scale that is not a number gives an empty pane rather than undefined arithmetic.
        { "a NaN scale", { 0, 0, 1920, 1080, std::nan("") }, { 960, 540 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quick_pane_position(c.monitor), c.expected);
    }
}

TEST(QuickPanePlacement, SaturatingConversion)
{
    EXPECT_EQ(saturating_i32(12.9), 12);
    EXPECT_EQ(saturating_i32(-12.9), -12);
    EXPECT_EQ(saturating_i32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_i32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_i32(std::nan("")), 0);
    EXPECT_EQ(saturating_i32(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int32_t>::max());
}

// A display with monitors and a quick pane window, recording what the commands do to it.
class FakeDesktop final : public AppHandle {
public:
    std::optional<bool> visible = false; // None: no quick pane window.
    std::expected<std::pair<double, double>, std::string> cursor = std::pair(100.0, 100.0);
    std::vector<MonitorGeometry> monitors { { 0, 0, 1920, 1080, 1.0 }, { 1920, 0, 2560, 1440, 2.0 } };
    std::optional<ScreenPoint> moved;
    bool focused = false;

    void emit(std::string_view, nlohmann::ordered_json const&) override { }
    void send_channel_frame(std::uint32_t, nlohmann::ordered_json const&) override { }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override { return std::unexpected("none"); }
    std::expected<std::filesystem::path, std::string> resources_dir() const override { return std::unexpected("none"); }
    std::expected<std::filesystem::path, std::string> log_dir() const override { return std::unexpected("none"); }
    std::expected<void, std::string> open_with_default_app(std::string const&) override { return {}; }
    void exit(int) override { }

    std::optional<bool> window_visible(std::string_view) const override { return visible; }
    std::expected<void, std::string> hide_window(std::string_view) override
    {
        visible = false;
        return {};
    }
    std::expected<void, std::string> show_window(std::string_view) override
    {
        visible = true;
        return {};
    }
    std::expected<void, std::string> give_focus(std::string_view) override
    {
        focused = true;
        return {};
    }
    std::expected<void, std::string> set_window_position(std::string_view, std::int32_t x, std::int32_t y) override
    {
        moved = ScreenPoint { x, y };
        return {};
    }
    std::expected<std::pair<double, double>, std::string> cursor_position() const override { return cursor; }
    std::expected<std::optional<MonitorGeometry>, std::string> monitor_from_point(std::int32_t x, std::int32_t y) const override
    {
        for (auto const& monitor : monitors) {
            if (x >= monitor.x && y >= monitor.y && x < monitor.x + std::int64_t(monitor.width)
                && y < monitor.y + std::int64_t(monitor.height))
                return monitor;
        }
        return std::optional<MonitorGeometry> {};
    }
    std::optional<MonitorGeometry> primary_monitor() const override { return monitors.at(0); }
};

TEST(QuickPaneWindow, ShowsCentredOnThePointersMonitor)
{
    FakeDesktop desktop;
    desktop.cursor = std::pair(2500.7, 300.2); // On the scale-2 monitor.
    testing::CapturedLog log;
    ASSERT_TRUE(commands::toggle_quick_pane(desktop).has_value());
    EXPECT_EQ(desktop.moved, (ScreenPoint { 2700, 648 }));
    EXPECT_TRUE(desktop.visible.value_or(false));
    EXPECT_TRUE(desktop.focused);
    EXPECT_TRUE(log.contains("Toggling quick pane window"));
    EXPECT_TRUE(log.contains("Showing quick pane window"));

    // The second press hides it again.
    ASSERT_TRUE(commands::toggle_quick_pane(desktop).has_value());
    EXPECT_FALSE(desktop.visible.value_or(true));
    EXPECT_TRUE(log.contains("Dismissing quick pane window"));
}

TEST(QuickPaneWindow, PlacementProblemsNeverStopTheShowing)
{
    {
        SCOPED_TRACE("pointer off every monitor: the primary monitor's centre");
        FakeDesktop desktop;
        desktop.cursor = std::pair(-50.0, -50.0);
        testing::CapturedLog log;
        ASSERT_TRUE(commands::show_quick_pane(desktop).has_value());
        EXPECT_EQ(desktop.moved, (ScreenPoint { 710, 504 }));
        EXPECT_TRUE(log.contains("No monitor found at cursor position, trying primary monitor"));
    }
    {
        SCOPED_TRACE("no pointer position: shown where it was");
        FakeDesktop desktop;
        desktop.cursor = std::unexpected(std::string("no pointer device"));
        testing::CapturedLog log;
        ASSERT_TRUE(commands::show_quick_pane(desktop).has_value());
        EXPECT_FALSE(desktop.moved);
        EXPECT_TRUE(desktop.visible.value_or(false));
        EXPECT_TRUE(log.contains("Failed to get cursor position: no pointer device"));
    }
    {
        SCOPED_TRACE("no window: the start-up step's error");
        FakeDesktop desktop;
        desktop.visible = std::nullopt;
        auto shown = commands::show_quick_pane(desktop);
        ASSERT_FALSE(shown.has_value());
        EXPECT_EQ(shown.error(), "Quick pane window not found - was init_quick_pane called at startup?");
        EXPECT_FALSE(desktop.moved);
    }
}

TEST(QuickPaneWindow, DismissingAHiddenPaneDoesNothing)
{
    FakeDesktop desktop;
    testing::CapturedLog log;
    ASSERT_TRUE(commands::dismiss_quick_pane(desktop).has_value());
    EXPECT_FALSE(log.contains("Dismissing quick pane window"));
    desktop.visible = std::nullopt;
    ASSERT_TRUE(commands::dismiss_quick_pane(desktop).has_value());
}

}
}
