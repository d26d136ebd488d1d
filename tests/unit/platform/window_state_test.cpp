#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <limits>
#include <vector>

#include "app/window_state.hpp"
#include "app/window_state_saver.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/no_file_growth.hpp"
#include "support/planted_fifo.hpp"
#include "support/test_app.hpp"

namespace quorvel::shell {
namespace {

std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in { path };
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(WindowState, RoundTripsWithoutTheQuickPane)
{
    testing::TempDir folder;
    auto file = folder.path() / WINDOW_STATE_FILE_NAME;
    WindowStates windows {
        { "main", WindowState { 1280, 800, -1920, 40, true, false, false, true } },
        { "quick-pane", WindowState { 500, 72, 10, 10, false, true, false, false } },
    };
    ASSERT_TRUE(save_window_states(file, windows).has_value());
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".window-state.json.tmp"));
    EXPECT_EQ(read_text(file).find("quick-pane"), std::string::npos);

    auto loaded = load_window_states(file);
    EXPECT_FALSE(loaded.warning);
    ASSERT_EQ(loaded.windows.size(), 1u);
    EXPECT_EQ(loaded.windows.at("main"), windows.at("main"));
}

TEST(WindowState, IgnoresAStoredQuickPane)
{
    auto decoded = decode_window_states(R"({"quick-pane":{"width":1}})");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->empty());
}

TEST(WindowState, DamagedFilesStartFresh)
{
    testing::TempDir folder;
    auto file = folder.path() / WINDOW_STATE_FILE_NAME;
    EXPECT_TRUE(load_window_states(file).windows.empty()); // Missing: nothing, quietly.
    EXPECT_FALSE(load_window_states(file).warning);

    std::string const good = R"("main":{"width":1000,"height":700,"x":0,"y":0,"maximized":false,"visible":true,"decorations":false,"fullscreen":false})";
    std::string const damaged[] = {
        "",
        "{\"main\":{\"width\":10", // Cut short mid-write.
        "[]",
        "{" + good + R"(,"other":{"width":-5,"height":700,"x":0,"y":0,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"width":1000,"height":700,"x":3000000000,"y":0,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"width":1000,"height":700,"x":0,"y":0,"maximized":"no","visible":true,"decorations":false,"fullscreen":false}})",
        R"({"main":{"width":1000,"height":700,"x":0,"y":0,"maximized":false,"visible":true,"decorations":false}})",
    };
    for (auto const& text : damaged) {
        SCOPED_TRACE(text);
        std::ofstream(file, std::ios::trunc) << text;
        auto loaded = load_window_states(file);
        EXPECT_TRUE(loaded.windows.empty()); // No partial state: a good "main" beside a bad window is dropped too.
        EXPECT_TRUE(loaded.warning);
    }
}

TEST(WindowState, OnlyARegularFileWithinTheCapIsRead)
{
    testing::TempDir folder;
    auto file = folder.path() / WINDOW_STATE_FILE_NAME;
    std::string const good = R"({"main":{"width":1000,"height":700,"x":0,"y":0,"maximized":false,"visible":true,"decorations":false,"fullscreen":false}})";

    // A FIFO planted in its place answers at once, with a warning.
    auto beside_fifo = testing::read_beside_planted_fifo(file, [&] { return load_window_states(file); });
    ASSERT_TRUE(beside_fifo.has_value()) << "reading stalled on the FIFO";
    EXPECT_TRUE(beside_fifo->windows.empty());
    EXPECT_TRUE(beside_fifo->warning);
    std::filesystem::remove(file);

    // Good content padded with white space: read up to the cap, refused one byte over it.
    for (auto size : { MAX_WINDOW_STATE_FILE_SIZE, MAX_WINDOW_STATE_FILE_SIZE + 1 }) {
        SCOPED_TRACE(size);
        std::ofstream(file, std::ios::trunc | std::ios::binary) << good << std::string(size - good.size(), ' ');
        ASSERT_EQ(std::filesystem::file_size(file), size);
        auto loaded = load_window_states(file);
        bool const within = size <= MAX_WINDOW_STATE_FILE_SIZE;
        EXPECT_EQ(loaded.windows.size(), within ? 1u : 0u);
        EXPECT_EQ(loaded.warning.has_value(), !within);
    }
}

TEST(WindowState, AppliesOnlyTheChosenParts)
{
    WindowState current { 1000, 700, 0, 0, false, true, false, false };
    WindowState saved { 1200, 900, 50, 60, true, false, true, true };
    EXPECT_EQ(apply_window_state(current, saved), saved);
    auto sized = apply_window_state(current, saved, STATE_SIZE | STATE_FULLSCREEN);
    EXPECT_EQ(sized, (WindowState { 1200, 900, 0, 0, false, true, false, true }));
}

TEST(WindowState, AFailedSaveKeepsTheOldFile)
{
    testing::TempDir folder;
    auto file = folder.path() / WINDOW_STATE_FILE_NAME;
    ASSERT_TRUE(save_window_states(file, { { "main", WindowState { 1000, 700 } } }).has_value());
    auto before = read_text(file);
    {
        testing::NoFileGrowth no_growth; // The temporary file cannot be written.
        ASSERT_TRUE(no_growth.active());
        EXPECT_FALSE(save_window_states(file, { { "main", WindowState { 1, 1 } } }).has_value());
    }
    EXPECT_EQ(read_text(file), before);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / ".window-state.json.tmp"));
}

}
}

namespace quorvel::shell {
namespace {

TEST(WindowPlacement, SavedWindowsStayOnConnectedMonitors)
{
    // A 1920x1080 primary with a 40 px panel at the top, and a 2560x1440 monitor to its left.
    Monitor const primary { { 0, 0, 1920, 1080 }, { 0, 40, 1920, 1040 } };
    Monitor const left { { -2560, 0, 2560, 1440 }, { -2560, 0, 2560, 1440 } };
    std::vector<Monitor> const both { primary, left };
    struct Case {
        char const* what;
        ScreenArea saved;
        std::vector<Monitor> monitors;
        ScreenArea expected;
    };
    Case const cases[] = {
        { "on the primary: kept as saved", { 100, 200, 1200, 800 }, both, { 100, 200, 1200, 800 } },
        { "on the left monitor: kept there", { -2000, 100, 1200, 800 }, both, { -2000, 100, 1200, 800 } },
        { "the left monitor unplugged: centred on the primary", { -2000, 100, 1200, 800 }, { primary },
            { 360, 160, 1200, 800 } },
        { "far off every monitor: centred on the primary", { 5000, -4000, 1200, 800 }, both, { 360, 160, 1200, 800 } },
        { "larger than the work area: clamped to it", { 0, 0, 3000, 2000 }, { primary }, { 0, 40, 1920, 1040 } },
        { "off screen and too large: centred and clamped", { 9000, 9000, 3000, 2000 }, { primary }, { 0, 40, 1920, 1040 } },
        { "hanging over the right edge: pulled in", { 1500, 500, 1200, 800 }, both, { 720, 280, 1200, 800 } },
        { "under the top panel: pulled below it", { 10, 5, 1200, 800 }, both, { 10, 40, 1200, 800 } },
        { "no monitor known: the saved geometry", { 5000, 5000, 1200, 800 }, {}, { 5000, 5000, 1200, 800 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_saved_window(c.saved, c.monitors, 0, 1000, 700), c.expected);
    }
}

TEST(WindowPlacement, PositionsAtTheIntLimitsAreOffScreenNotAnOverflow)
{
    // A monitor left of the origin: the distance from its edge to a position near the int limits does not fit
    // 32 bits, and the sanitizer build aborted on it.
    Monitor const left { { -1920, -1080, 1920, 1080 }, { -1920, -1080, 1920, 1080 } };
    Monitor const primary { { 0, 0, 1920, 1080 }, { 0, 0, 1920, 1080 } };
    std::vector<Monitor> const monitors { left, primary };
    constexpr auto MAX = std::numeric_limits<std::int32_t>::max();
    constexpr auto MIN = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t x;
        std::int32_t y;
        bool on_left;
    };
    Case const cases[] = { { MAX, 0, false }, { 0, MAX, false }, { MAX, MAX, false }, { MIN, MIN, false },
        { -1920, -1080, true }, { -1, -1, true }, { 0, -1, false } };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(left.geometry.contains(c.x, c.y), c.on_left);
    }
    // Off every monitor, so centred on the primary.
    EXPECT_EQ(
        place_saved_window({ MAX, MAX, 1000, 700 }, monitors, 1, 1000, 700), (ScreenArea { 460, 190, 1000, 700 }));
}

TEST(WindowPlacement, NeverBelowTheMinimumSize)
{
    // A work area smaller than the window's minimum: the minimum wins, and the top-left corner stays in the area.
    Monitor const small { { 0, 0, 800, 600 }, { 0, 0, 800, 600 } };
    std::vector<Monitor> const monitors { small };
    EXPECT_EQ(place_saved_window({ 50, 50, 1200, 900 }, monitors, 0, 1000, 700), (ScreenArea { 0, 0, 1000, 700 }));
    // No primary monitor named: the first one takes its place.
    EXPECT_EQ(place_saved_window({ 5000, 0, 1000, 700 }, monitors, std::nullopt, 1000, 700), (ScreenArea { 0, 0, 1000, 700 }));
}


// A disk that writes slowly: the first write waits at a gate; every write records the main window's width, and how
// many writes ran at once at most.
struct SlowDisk {
    Gate first_write;
    std::mutex mutex;
    std::vector<std::uint32_t> written;
    std::atomic<int> writing { 0 };
    std::atomic<int> most_at_once { 0 };

    void write(WindowStates const& windows)
    {
        int const now = ++writing;
        int most = most_at_once.load();
        while (now > most && !most_at_once.compare_exchange_weak(most, now)) { }
        bool first = false;
        {
            std::lock_guard lock { mutex };
            first = written.empty();
            written.push_back(windows.at("main").width);
        }
        if (first)
            first_write.pass();
        --writing;
    }
    std::vector<std::uint32_t> writes()
    {
        std::lock_guard lock { mutex };
        return written;
    }
};

WindowStates main_window_of_width(std::uint32_t width) { return { { "main", WindowState { width, 600, 0, 0 } } }; }

// Every post runs on a thread of its own, so a saver that posted a second write while one runs would run both at once.
WindowStateSaver::Post thread_per_task(std::vector<std::thread>& threads)
{
    return [&threads](WindowStateSaver::Task task) { threads.emplace_back(std::move(task)); };
}

TEST(WindowStateSaver, ManyMovesWhileAWriteIsSlowLeaveOneWriteAtOnceAndTheLastStateWins)
{
    SlowDisk disk;
    std::vector<std::thread> threads;
    {
        WindowStateSaver saver { thread_per_task(threads), [&](WindowStates const& windows) { disk.write(windows); } };
        saver.save(main_window_of_width(1));
        ASSERT_TRUE(testing::eventually([&] { return disk.first_write.waiting() == 1; }));
        for (std::uint32_t width = 2; width <= 500; ++width)
            saver.save(main_window_of_width(width));
        disk.first_write.release();
        ASSERT_TRUE(testing::eventually([&] { return disk.writes().size() == 2; }));
        // The one in progress, then only the latest: none of the states in between.
        EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 1, 500 }));
        for (auto& thread : threads)
            thread.join();
        threads.clear();
        // The exit's save comes last, and nothing after it.
        saver.finish(main_window_of_width(900));
        saver.save(main_window_of_width(901));
        EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 1, 500, 900 }));
        EXPECT_TRUE(threads.empty());
    }
    EXPECT_EQ(disk.most_at_once.load(), 1);
}

TEST(WindowStateSaver, TheExitWaitsForAWriteInProgressAndWritesTheFinalStateLast)
{
    SlowDisk disk;
    std::vector<std::thread> threads;
    WindowStateSaver saver { thread_per_task(threads), [&](WindowStates const& windows) { disk.write(windows); } };
    saver.save(main_window_of_width(1));
    ASSERT_TRUE(testing::eventually([&] { return disk.first_write.waiting() == 1; }));
    saver.save(main_window_of_width(2));
    std::thread exiting([&] { saver.finish(main_window_of_width(3)); });
    // Time for an exit that did not wait to write beside the slow write; one that waits is only held meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 1 }));
    disk.first_write.release();
    exiting.join();
    for (auto& thread : threads)
        thread.join();
    // The state waiting behind the slow write is not written after the final one.
    EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 1, 3 }));
    EXPECT_EQ(disk.most_at_once.load(), 1);
}

// The blocking pool may be busy, or stopped, at the exit: the final state is written without waiting for a queued
// write, and that write, should it run later, writes nothing.
TEST(WindowStateSaver, TheExitDoesNotWaitForAQueuedWrite)
{
    SlowDisk disk;
    disk.first_write.release();
    std::vector<WindowStateSaver::Task> queued;
    WindowStateSaver saver { [&](WindowStateSaver::Task task) { queued.push_back(std::move(task)); },
        [&](WindowStates const& windows) { disk.write(windows); } };
    saver.save(main_window_of_width(1));
    saver.save(main_window_of_width(2));
    ASSERT_EQ(queued.size(), 1u);
    saver.finish(main_window_of_width(3));
    EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 3 }));
    queued.front()();
    EXPECT_EQ(disk.writes(), (std::vector<std::uint32_t> { 3 }));
}

// Saves reach the file through the real writer: the last one is what the file holds.
TEST(WindowStateSaver, WritesTheLatestStateToTheFile)
{
    testing::TempDir folder;
    auto const file = folder.path() / WINDOW_STATE_FILE_NAME;
    std::vector<std::thread> threads;
    WindowStateSaver saver { thread_per_task(threads), [&](WindowStates const& windows) {
                                ASSERT_TRUE(save_window_states(file, windows));
                            } };
    saver.save(main_window_of_width(640));
    ASSERT_TRUE(testing::eventually([&] { return load_window_states(file).windows == main_window_of_width(640); }));
    for (auto& thread : threads)
        thread.join();
    saver.finish(main_window_of_width(800));
    EXPECT_EQ(load_window_states(file).windows, main_window_of_width(800));
}

}
}
