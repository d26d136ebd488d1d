#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_origin.hpp"
#include "shell/bridge_script.hpp"
#include "shell/event_registry.hpp"
#include "shell/first_show.hpp"
#include "shell/js_property.hpp"
#include "shell/launch_restart.hpp"
#include "shell/page_revival.hpp"

using namespace quorvel::shell;

TEST(AppOrigin, AcceptsOnlyTheAppsOwnPages)
{
    struct Case {
        std::string_view uri;
        bool accepted;
    };
    constexpr Case cases[] = {
        { "quorvel://localhost/index.html", true },
        { "quorvel://localhost/", true },
        { "quorvel://localhost", false },                     // No path: not a page address.
        { "quorvel://localhost.evil.com/index.html", false }, // A host that merely starts like ours.
        { "quorvel://localhost@evil.com/", false },
        { "quorvel://other/index.html", false },
        { "https://localhost/index.html", false },
        { "QUORVEL://localhost/index.html", false }, // WebKit hands us the canonical lower-case form.
        { "about:blank", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_app_origin(c.uri), c.accepted);
    }
    EXPECT_EQ(page_uri("index.html"), "quorvel://localhost/index.html");
    EXPECT_EQ(page_uri("//quick-pane.html"), "quorvel://localhost/quick-pane.html");
}

TEST(EventRegistry, DeliversToTheListenersATargetReaches)
{
    EventRegistry registry;
    auto main_any = registry.listen("main", "ping", EventTarget {}, 11);
    auto quick_any = registry.listen("quick-pane", "ping", EventTarget {}, 21);
    auto main_for_quick
        = registry.listen("main", "ping", EventTarget { EventTarget::Kind::AnyLabel, "quick-pane" }, 12);
    registry.listen("main", "other", EventTarget {}, 13);

    struct Case {
        char const* name;
        std::optional<EventTarget> target;
        std::vector<std::uint32_t> handlers;
    };
    std::vector<Case> cases = {
        { "a global emit reaches every listener of the name", std::nullopt, { 11, 21, 12 } },
        { "an emit to Any is global", EventTarget {}, { 11, 21, 12 } },
        { "an emit to main reaches main's own listeners", EventTarget { EventTarget::Kind::AnyLabel, "main" }, { 11 } },
        { "an emit to the quick pane reaches its listeners and those aimed at it",
            EventTarget { EventTarget::Kind::Window, "quick-pane" }, { 21, 12 } },
        { "an emit to a window nobody has reaches nobody", EventTarget { EventTarget::Kind::AnyLabel, "x" }, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> handlers;
        for (auto const& delivery : registry.deliveries("ping", { { "n", 1 } }, c.target)) {
            handlers.push_back(delivery.handler);
            EXPECT_EQ(delivery.message["event"], "ping");
            EXPECT_EQ(delivery.message["payload"]["n"], 1);
        }
        EXPECT_EQ(handlers, c.handlers);
    }

    // Unlisten needs the matching name; a reloaded window loses all its listeners.
    registry.unlisten("other", main_any);
    EXPECT_EQ(registry.deliveries("ping", nullptr, std::nullopt).size(), 3u);
    registry.unlisten("ping", main_any);
    EXPECT_EQ(registry.deliveries("ping", nullptr, std::nullopt).size(), 2u);
    registry.forget_window("main");
    auto left = registry.deliveries("ping", nullptr, std::nullopt);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].message["id"], quick_any);
    EXPECT_NE(main_for_quick, quick_any);
}

TEST(EventTarget, ReadsThePagesForms)
{
    using Json = nlohmann::json;
    EXPECT_EQ(EventTarget::from_json(Json { { "kind", "Any" } })->kind, EventTarget::Kind::Any);
    auto label = EventTarget::from_json(Json("main"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->kind, EventTarget::Kind::AnyLabel);
    EXPECT_EQ(label->label, "main");
    EXPECT_EQ(EventTarget::from_json(Json { { "kind", "Window" }, { "label", "quick-pane" } })->label, "quick-pane");
    for (auto const& bad :
        { Json(nullptr), Json(3), Json { { "kind", "Window" } }, Json { { "kind", "Nope" }, { "label", "x" } } })
        EXPECT_FALSE(EventTarget::from_json(bad)) << bad.dump();
}

TEST(EventName, RefusesTextThatIsNoName)
{
    EXPECT_TRUE(is_valid_event_name("quorvel://files-dropped"));
    EXPECT_TRUE(is_valid_event_name("quick-pane-submit"));
    for (auto bad : { "", "a b", "x');alert(1);('", "ü" })
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

TEST(BridgeScript, CarriesTheSystemLocaleForThePagesFirstFrame)
{
    // Only the main window's bridge is given one (only it may ask for the locale); a tag cannot leave its string.
    EXPECT_NE(bridge_script("main", 0, {}, DEFAULT_DECORATION_LAYOUT, "ar-EG").find(R"(systemLocale: "ar-EG",)"), std::string::npos);
    EXPECT_NE(bridge_script("main", 0, {}, DEFAULT_DECORATION_LAYOUT, "x\"y").find(R"(systemLocale: "x\"y",)"), std::string::npos);
    EXPECT_NE(bridge_script("quick-pane").find("systemLocale: null,"), std::string::npos);
    EXPECT_EQ(bridge_script("main", 0, {}, DEFAULT_DECORATION_LAYOUT, "fr-FR").find("__QUORVEL_SYSTEM_LOCALE__"), std::string::npos);
}

TEST(BridgeScript, SaysWhetherGlobalShortcutsGoThroughThePortal)
{
    // The settings name the command to bind by hand only where the portal may refuse the key after the app asked.
    EXPECT_NE(bridge_script("main", 0, {}, DEFAULT_DECORATION_LAYOUT, "en-US", true).find("shortcutsThroughPortal: true,"), std::string::npos);
    EXPECT_NE(bridge_script("main", 0, {}, DEFAULT_DECORATION_LAYOUT, "en-US", false).find("shortcutsThroughPortal: false,"), std::string::npos);
    auto unknown = bridge_script("quick-pane");
    EXPECT_NE(unknown.find("shortcutsThroughPortal: null,"), std::string::npos);
    EXPECT_EQ(unknown.find("__QUORVEL_SHORTCUTS_PORTAL__"), std::string::npos);
}

TEST(BridgeScript, PageTextsCannotBreakOutOfTheirStrings)
{
    // The label is written into the script as a JSON string, quotes and all.
    auto script = bridge_script("a\"b");
    EXPECT_NE(script.find(R"(const label = "a\"b";)"), std::string::npos);
    EXPECT_EQ(script.find("__QUORVEL_LABEL__"), std::string::npos);

    // Each view's key is fresh, 32 hex digits, and reaches only the script written for that view.
    auto key = make_bridge_key();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_NE(make_bridge_key(), key);
    EXPECT_NE(bridge_script("main", 0, key).find("const key = \"" + key + "\";"), std::string::npos);
    EXPECT_EQ(script.find(key), std::string::npos);

    // Log lines may hold quotes, newlines and broken UTF-8: they stay one string literal.
    auto line = console_script("warning", "say \"hi\"\n</script>\xff");
    EXPECT_TRUE(line.starts_with("console.warn(\"")) << line;
    auto literal = line.substr(std::string_view("console.warn(").size());
    literal.resize(literal.size() - 2);
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), "say \"hi\"\n</script>\xef\xbf\xbd");
    EXPECT_TRUE(console_script("critical", "x").starts_with("console.error("));

    EXPECT_EQ(deliver_script(7, R"({"index":0})"),
        R"(window.__QUORVEL_BRIDGE__&&window.__QUORVEL_BRIDGE__.__deliver(7,{"index":0});)");
}

// The texts of a page's call are read whole: a name cut at a NUL would run another command than the one named.
TEST(BridgeCalls, TextsKeepTheirNulCharacters)
{
    JSCContext* context = jsc_context_new();
    JSCValue* message = jsc_context_evaluate(context,
        "({ command: 'greet\\u0000xyz', args: '{}\\u0000{\\\"x\\\":1}', as: 'caf\\u00e9', empty: '' })", -1);
    ASSERT_TRUE(message && jsc_value_is_object(message));
    struct Case {
        char const* property;
        std::string text;
    };
    Case const cases[] = {
        { "command", std::string("greet\0xyz", 9) },
        { "args", std::string("{}\0{\"x\":1}", 10) },
        { "as", "caf\xC3\xA9" },
        { "empty", "" },
    };
    for (auto const& c : cases) {
        JsProperty property { message, c.property };
        EXPECT_TRUE(property.is_string()) << c.property;
        EXPECT_EQ(property.text(), c.text) << c.property;
    }
    g_object_unref(message);
    g_object_unref(context);
}

// The main window waits for its page's first screen, but never without end and never shows twice: a page that draws
// nothing gets its window from the limit, and a reload or the limit running out after the page drew shows nothing more.
TEST(FirstShow, ShowsTheWindowOnceWhicheverComesFirst)
{
    using Step = void (ShowOnce::*)();
    struct Case {
        char const* name;
        std::vector<Step> steps;
        int shows;
    };
    std::vector<Case> const cases {
        { "nothing yet", {}, 0 },
        { "a page that never draws", { &ShowOnce::gave_up }, 1 },
        { "a page that fails to load", { &ShowOnce::failed }, 1 },
        { "drawn, then the limit", { &ShowOnce::drawn, &ShowOnce::gave_up }, 1 },
        { "drawn, reloaded and drawn again", { &ShowOnce::drawn, &ShowOnce::drawn }, 1 },
        { "the limit, then drawn", { &ShowOnce::gave_up, &ShowOnce::drawn }, 1 },
    };
    for (auto const& c : cases) {
        int shows = 0;
        ShowOnce once([&] { ++shows; });
        for (auto step : c.steps)
            (once.*step)();
        EXPECT_EQ(shows, c.shows) << c.name;
        EXPECT_EQ(once.shown(), c.shows > 0) << c.name;
    }
}

// The picture a window is shown with waits for the page to say it painted, but never hides a live page for long: its
// limit starts once the window is shown and the page has drawn. A window shown at the limit before its page drew keeps
// the picture until the page draws (dropped before, the window went black), and a page whose web process ended before
// the show has to draw again.
TEST(FirstShow, TheCoverLimitStartsOnceTheWindowIsShownAndItsPageHasDrawn)
{
    enum class Event { Shown, Drawn, PageEnded };
    struct Case {
        char const* name;
        std::vector<Event> events;
        std::vector<std::size_t> starts; // the events at which the limit starts
    };
    using enum Event;
    std::vector<Case> const cases {
        { "drawn, then shown: from the show", { Drawn, Shown }, { 1 } },
        { "shown at the limit, then drawn: from the drawing", { Shown, Drawn }, { 1 } },
        { "shown at the limit, never drawn", { Shown }, {} },
        { "drawn, not yet shown", { Drawn }, {} },
        { "drawn again after a reload", { Drawn, Shown, Drawn }, { 1 } },
        { "drawn, the web process ended, shown at the limit", { Drawn, PageEnded, Shown }, {} },
        { "drawn, the web process ended, shown, the new page drawn", { Drawn, PageEnded, Shown, Drawn }, { 3 } },
        { "the web process ended after the limit started", { Drawn, Shown, PageEnded, Drawn }, { 1 } },
    };
    for (auto const& c : cases) {
        CoverLimit limit;
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            switch (c.events[i]) {
            case Shown:
                if (limit.shown())
                    starts.push_back(i);
                break;
            case Drawn:
                if (limit.drawn())
                    starts.push_back(i);
                break;
            case PageEnded:
                limit.page_ended();
                break;
            }
        }
        EXPECT_EQ(starts, c.starts) << c.name;
    }
}

// The picture of the copy a page drew first is kept for the next start once it is in and the page, shown, has painted,
// in either order (a window shown at the limit paints before the picture comes), and once. An answer asked for before
// the page ended, drew again or was signed out of is of something the window no longer shows, and is never kept, least
// of all under the new page's copy.
TEST(FirstShow, KeepsThePictureOfTheCopyOnceItIsInAndThePageHasPainted)
{
    struct Event {
        enum { Drawn, Answer, Painted, PageGone, SignedOut } kind;
        std::string text {}; // Drawn: the copy's digest; Answer: the picture, empty for one that may not be kept
        std::size_t ask = 0; // Answer: which Drawn it answers, counted from 0
    };
    using enum decltype(Event::kind);
    struct Case {
        char const* name;
        std::vector<Event> events;
        std::vector<std::string> kept; // "<copy>:<picture>", in order
    };
    std::vector<Case> const cases {
        { "pictured while hidden, then painted", { { Drawn, "a" }, { Answer, "pa", 0 }, { Painted } }, { "a:pa" } },
        { "shown at the limit: painted before the picture", { { Drawn, "a" }, { Painted }, { Answer, "pa", 0 } }, { "a:pa" } },
        { "painted again", { { Drawn, "a" }, { Answer, "pa", 0 }, { Painted }, { Painted } }, { "a:pa" } },
        { "a picture that may not be kept", { { Drawn, "a" }, { Answer, "", 0 }, { Painted } }, {} },
        { "not a copy", { { Drawn, "" }, { Answer, "p", 0 }, { Painted } }, {} },
        { "no answer ever", { { Drawn, "a" }, { Painted } }, {} },
        { "the page ended, the new one drew another copy, the old answer came",
            { { Drawn, "a" }, { PageGone }, { Drawn, "b" }, { Painted }, { Answer, "pa", 0 }, { Answer, "pb", 1 } }, { "b:pb" } },
        { "the old answer came before the new page painted",
            { { Drawn, "a" }, { PageGone }, { Drawn, "b" }, { Answer, "pa", 0 }, { Painted }, { Answer, "pb", 1 } }, { "b:pb" } },
        { "drawn again without an end", { { Drawn, "a" }, { Drawn, "b" }, { Answer, "pa", 0 }, { Answer, "pb", 1 }, { Painted } },
            { "b:pb" } },
        { "the page before painted, the new one not yet",
            { { Drawn, "a" }, { Painted }, { PageGone }, { Drawn, "b" }, { Answer, "pb", 1 } }, {} },
        { "the page ended after it painted, before the answer", { { Drawn, "a" }, { Painted }, { PageGone }, { Answer, "pa", 0 } },
            {} },
        { "signed out between the picture and the paint", { { Drawn, "a" }, { Answer, "pa", 0 }, { SignedOut }, { Painted } }, {} },
        { "signed out before the picture came", { { Drawn, "a" }, { Painted }, { SignedOut }, { Answer, "pa", 0 } }, {} },
    };
    for (auto const& c : cases) {
        CopyPicture<std::string> pictures;
        std::vector<unsigned> asked;
        std::vector<std::string> kept;
        auto note = [&](std::optional<CopyPicture<std::string>::Kept> keep) {
            if (keep)
                kept.push_back(keep->copy + ":" + keep->picture);
        };
        for (auto const& event : c.events) {
            switch (event.kind) {
            case Drawn:
                asked.push_back(pictures.drawn(event.text));
                break;
            case Answer:
                note(pictures.pictured(asked.at(event.ask), event.text.empty() ? std::nullopt : std::optional(event.text)));
                break;
            case Painted:
                note(pictures.painted());
                break;
            case PageGone:
                pictures.page_gone();
                break;
            case SignedOut:
                pictures.keep_nothing();
                break;
            }
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
    // A hidden window is shown with its picture's answer only when that answer is of the page it shows now; a sign-out
    // keeps nothing but still lets the answer be the window's cover.
    CopyPicture<std::string> pictures;
    auto before = pictures.drawn("a");
    pictures.page_gone();
    auto now = pictures.drawn("b");
    EXPECT_FALSE(pictures.is_current(before));
    pictures.keep_nothing();
    EXPECT_TRUE(pictures.is_current(now));
}

TEST(PageRevival, LoadsAgainUnlessThePageEndedAgainRightAfterALoad)
{
    using Answer = PageRevival::Answer;
    using std::chrono::seconds;
    auto const start = PageRevival::Clock::time_point {} + std::chrono::hours(1);
    auto const soon = ENDED_AGAIN_WITHIN - seconds(1);
    auto const later = ENDED_AGAIN_WITHIN + seconds(1);
    // Each step: the time since the start and whether it is an end (else the artist's load), with the end's answer.
    struct Step {
        std::chrono::seconds at;
        bool end;
        Answer answer = Answer::LoadAgain;
    };
    struct Case {
        char const* name;
        std::vector<Step> steps;
    };
    std::vector<Case> const cases {
        { "a first end loads again", { { seconds(0), true, Answer::LoadAgain } } },
        { "ended again at once: told, and told again while nobody loads",
            { { seconds(0), true }, { seconds(1), true, Answer::Tell }, { seconds(2), true, Answer::Tell } } },
        { "ended again long after the load: loaded again", { { seconds(0), true }, { later, true } } },
        { "ended every time just after each load: the second end tells",
            { { seconds(0), true }, { soon, true, Answer::Tell } } },
        { "the artist's load counts as a load: an end right after it tells again",
            { { seconds(0), true }, { seconds(1), true, Answer::Tell }, { seconds(60), false },
                { seconds(61), true, Answer::Tell } } },
        { "an end long after the artist's load loads again",
            { { seconds(0), true }, { seconds(1), true, Answer::Tell }, { seconds(60), false },
                { seconds(60) + later, true } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PageRevival revival;
        for (auto const& step : c.steps) {
            if (step.end)
                EXPECT_EQ(revival.ended(start + step.at), step.answer) << "at " << step.at.count() << " s";
            else
                revival.loaded_by_artist(start + step.at);
        }
    }
}

TEST(PageRevival, TheMessageIsInTheInterfaceLanguageElseEnglish)
{
    EXPECT_STREQ(page_end_texts("fr").load_again, "Recharger");
    EXPECT_STREQ(page_end_texts("ar").quit, "إنهاء");
    for (auto language : { "en", "", "C", "de", "english" })
        EXPECT_STREQ(page_end_texts(language).load_again, "Load Again") << language;
}

TEST(LaunchRestart, RestartsAtMostTwiceInARowAndOnlyForWebKitsLaunchDeath)
{
    auto const minute = RESTARTS_APART.count();
    struct Case {
        char const* name;
        std::optional<Restarts> before;
        std::int64_t now;
        std::optional<Restarts> next;
    };
    std::vector<Case> const cases {
        { "the first restart", std::nullopt, 5000, Restarts { 1, 5000 } },
        { "a second one soon after", Restarts { 1, 5000 }, 6000, Restarts { 2, 6000 } },
        { "a third one in a row: none", Restarts { 2, 6000 }, 7000, std::nullopt },
        { "a third one just inside the minute: none", Restarts { 2, 6000 }, 6000 + minute - 1, std::nullopt },
        { "long after the last: a new row", Restarts { 2, 6000 }, 6000 + minute, Restarts { 1, 6000 + minute } },
        { "a last one in the future (another boot): a new row", Restarts { 2, 90000 }, 1000, Restarts { 1, 1000 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(next_restart(c.before, c.now), c.next) << c.name;

    EXPECT_EQ(parse_restarts(format_restarts(Restarts { 2, 123456789 })), (Restarts { 2, 123456789 }));
    for (auto text : { "", "1", "1 ", " 5", "x 5", "1 5x", "0 5", "-1 5", "1 5 6" })
        EXPECT_EQ(parse_restarts(text), std::nullopt) << text;

    EXPECT_TRUE(is_launch_death("readPIDFromPeer: Unexpected short read from PID socket. (This usually means the "
                                "auxiliary process crashed immediately. Investigate that instead!)"));
    EXPECT_TRUE(is_launch_death("Failed to read pid from child process"));
    EXPECT_FALSE(is_launch_death("Unable to spawn a new child process: No such file"));
    EXPECT_FALSE(is_launch_death("Spawned process died immediately. This should not happen."));
}
