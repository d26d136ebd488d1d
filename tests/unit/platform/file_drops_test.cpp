#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/file_drops.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(FileDrops, SanitizesDisplayNames)
{
    struct Case {
        std::string_view name;
        std::string_view expected;
    };
    std::string const long_name = std::string(210, 'a') + ".png";
    std::string const long_wide = std::string(199, 'b') + "\xC3\xA9\xC3\xA9"; // 201 characters in 203 bytes.
    std::string const spaced_control = std::string(199, ' ') + "\x01" + "abc";
    Case const cases[] = {
        { "report.pdf", "report.pdf" },
        { "/home/me/report.pdf", "report.pdf" },
        { "C:\\Users\\me\\a.txt", "a.txt" },           // Backslashes separate too.
        { "folder/", "attachment" },                    // Nothing after the last separator.
        { "a\x01" "b\x1F" "c\x7F.txt", "abc.txt" },     // C0 controls and DEL go.
        { "x\xC2\x85y\xC2\x9F.txt", "xy.txt" },         // C1 controls (U+0085, U+009F) go.
        { "  spaced  ", "spaced" },
        { "\xE3\x80\x80wide\xE3\x80\x80", "wide" },     // Unicode white space (U+3000) is trimmed.
        { " .. ", "attachment" },
        { ".", "attachment" },
        { "", "attachment" },
        { "\x01\x02", "attachment" },
        { "bad\xFFname", "bad\xEF\xBF\xBDname" },       // An invalid byte becomes U+FFFD.
        { long_name, std::string_view(long_name).substr(0, 200) }, // The cut drops the extension.
        { long_wide, std::string_view(long_wide).substr(0, 201) }, // 200 characters: counted as characters, not bytes.
        { spaced_control, "a" },         // Controls go before the cut, trim after it.
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sanitize_attachment_name(c.name), c.expected);
    }
}

TEST(FileDrops, DropIdsAreRandomVersion4Uuids)
{
    std::regex const form { "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$" };
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_drop_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(FileDrops, NamesOfDroppedPaths)
{
    EXPECT_EQ(dropped_path_name("/"), "attachment");
    EXPECT_EQ(dropped_path_name("/home/me/Pictures/"), "Pictures");
    EXPECT_EQ(dropped_path_name("/tmp/a\tb.png"), "ab.png");
}

std::vector<std::filesystem::path> numbered_paths(int count)
{
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(fmt::format("/data/file-{}.png", i));
    return paths;
}

TEST(FileDrops, DragOverAndAwayStoresNothing)
{
    testing::TestApp app;
    app.start();
    on_drag_enter(*app.app, 3);
    on_drag_leave(*app.app);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "quorvel://files-dragging");
    EXPECT_EQ(app.events[0].second.dump(), "3");
    EXPECT_EQ(app.events[1].second.dump(), "0");
    EXPECT_FALSE(app.state->pending_drop.copy());
}

TEST(FileDrops, DropKeepsTheFirstTwentyAndSendsNoPaths)
{
    testing::TestApp app;
    app.start();
    on_drop(*app.app, numbered_paths(25));
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].first, "quorvel://files-dragging");
    EXPECT_EQ(app.events[0].second.dump(), "0");
    EXPECT_EQ(app.events[1].first, "quorvel://files-dropped");
    auto const& payload = app.events[1].second;
    auto pending = app.state->pending_drop.copy();
    ASSERT_TRUE(pending);
    ASSERT_EQ(pending->paths.size(), 20u);
    EXPECT_EQ(pending->paths.front(), "/data/file-0.png");
    EXPECT_EQ(pending->paths.back(), "/data/file-19.png");
    // Keys in this order, names only: the page never sees a path.
    EXPECT_EQ(payload.dump().find("/data"), std::string::npos);
    EXPECT_EQ(payload.begin().key(), "drop_id");
    EXPECT_EQ(payload["drop_id"], pending->drop_id);
    ASSERT_EQ(payload["names"].size(), 20u);
    EXPECT_EQ(payload["names"][19], "file-19.png");
}

TEST(FileDrops, ASecondDropReplacesTheFirst)
{
    testing::TestApp app;
    app.start();
    on_drop(*app.app, numbered_paths(1));
    on_drop(*app.app, numbered_paths(2));
    ASSERT_EQ(app.events.size(), 4u);
    auto first = app.events[1].second["drop_id"].get<std::string>();
    auto second = app.events[3].second["drop_id"].get<std::string>();
    EXPECT_NE(first, second);
    auto pending = app.state->pending_drop.copy();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->drop_id, second);
    EXPECT_EQ(pending->paths.size(), 2u);
}

TEST(FileDrops, EmptyDropOrNoStateSendsLittle)
{
    testing::TestApp app;
    app.start();
    on_drop(*app.app, {});
    EXPECT_TRUE(app.events.empty()); // Not even the 0.

    testing::TestApp unmanaged;
    on_drop(*unmanaged.app, numbered_paths(2));
    ASSERT_EQ(unmanaged.events.size(), 1u); // The 0, then nothing to store into.
    EXPECT_EQ(unmanaged.events[0].second.dump(), "0");
}

}
}
