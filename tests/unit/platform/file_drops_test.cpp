#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/file_drag_steps.hpp"
#include "app/file_drops.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(FileDragSteps, EachDragEndsOnceAndLateFileListsStartNothing)
{
    using Outcome = FileDragSteps::Outcome;
    enum class Step { Motion, Leave, SettleLeave, Drop, Data };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // What the page hears, in order.
        std::vector<Outcome> heard;
    };
    std::vector<Case> const cases {
        { "enter, then leave", { Step::Motion, Step::Data, Step::Leave, Step::SettleLeave }, { Outcome::Entered, Outcome::Left } },
        { "a drop: the leave GTK sends before it settles to nothing",
            { Step::Motion, Step::Data, Step::Leave, Step::Drop, Step::SettleLeave, Step::Data }, { Outcome::Entered, Outcome::Dropped } },
        { "a leave and a return before the idle turn", { Step::Motion, Step::Data, Step::Leave, Step::Motion, Step::SettleLeave },
            { Outcome::Entered } },
        { "the file list arrives after the leave settled",
            { Step::Motion, Step::Leave, Step::SettleLeave, Step::Data }, { Outcome::Left } },
        { "the file list arrives between the leave and its idle turn",
            { Step::Motion, Step::Leave, Step::Data, Step::SettleLeave }, { Outcome::Entered, Outcome::Left } },
        { "a late list of the first drag, then a second drag",
            { Step::Motion, Step::Leave, Step::SettleLeave, Step::Data, Step::Motion, Step::Data, Step::Drop, Step::Data },
            { Outcome::Left, Outcome::Entered, Outcome::Dropped } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FileDragSteps drag;
        std::vector<Outcome> heard;
        int asked = 0;
        for (auto step : c.steps) {
            auto outcome = Outcome::Nothing;
            switch (step) {
            case Step::Motion:
                asked += drag.motion() ? 1 : 0;
                break;
            case Step::Leave:
                drag.leave();
                break;
            case Step::SettleLeave:
                outcome = drag.settle_leave();
                break;
            case Step::Drop:
                drag.drop();
                break;
            case Step::Data:
                outcome = drag.data_received();
                break;
            }
            if (outcome != Outcome::Nothing)
                heard.push_back(outcome);
        }
        EXPECT_EQ(heard, c.heard);
        EXPECT_GE(asked, 1);
        if (!heard.empty() && heard.back() != Outcome::Entered)
            EXPECT_FALSE(drag.is_active()) << "a drag that ended is over";
    }
}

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
        // One U+FFFD per maximal invalid subsequence, as the stream parser decodes: a cut-short sequence is one,
        // a stray continuation byte is one each.
        { "a\xE2\x82" "b\xF0\x9F\x98.c", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD.c" },
        { "a\x80\x80" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b" },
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
    // Made inside the toolkit's drop handler, through which nothing may unwind.
    static_assert(noexcept(new_drop_id()));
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
