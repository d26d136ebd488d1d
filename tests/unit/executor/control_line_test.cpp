// Reading the helper's control lines.

#include <gtest/gtest.h>

#include <string>

#include "quorvel/executor/control_event.hpp"

namespace quorvel {
namespace {

template<typename Event>
Event const* as(std::optional<ControlEvent> const& event)
{
    return event ? std::get_if<Event>(&*event) : nullptr;
}

std::string line(std::string_view json)
{
    return std::string(CONTROL_PREFIX) + std::string(json);
}

TEST(ControlLine, WhichLinesAreControlEvents)
{
    struct Case {
        std::string text;
        bool is_event;
        std::size_t variant;
    };
    constexpr std::size_t STARTING = 0, CONNECTING = 3, STOPPED = 14, UNKNOWN = 15;
    Case const cases[] = {
        { line(R"({"event":"starting"})"), true, STARTING },
        { R"(quorvel_control {"event":"starting"})", false, 0 },    // the prefix is case-sensitive
        { R"( QUORVEL_CONTROL {"event":"starting"})", false, 0 },   // nothing before the prefix
        { R"(QUORVEL_CONTROL{"event":"starting"})", false, 0 },     // the blank belongs to the prefix
        { "QUORVEL_CONTROL ", false, 0 },                            // nothing after it
        { "QUORVEL_CONTROL    ", false, 0 },
        { "QUORVEL_CONTRO", false, 0 },                              // shorter than the prefix
        { line(R"(  {"event":"starting"}  )"), true, STARTING },     // blanks around the value
        { line(R"({"event":"starting"} x)"), false, 0 },             // anything else after it
        { line(R"({"attempt":2,"event":"connecting"})"), true, CONNECTING }, // the tag anywhere
        { line(R"({"event":"connecting"})"), false, 0 },             // a required field missing
        { line(R"({"event":"connecting","attempt":2.0})"), false, 0 },
        { line(R"({"event":"connecting","attempt":2e0})"), false, 0 },
        { line(R"({"event":"connecting","attempt":-1})"), false, 0 },
        { line(R"({"event":"connecting","attempt":4294967296})"), false, 0 },
        { line(R"({"event":"connecting","attempt":4294967295})"), true, CONNECTING },
        { line(R"({"event":"connecting","attempt":"2"})"), false, 0 },
        { line(R"({"event":"connecting","attempt":2,"extra":[1]})"), true, CONNECTING },
        { line(R"({"event":"connecting","attempt":2,"attempt":3})"), false, 0 }, // a field twice
        { line(R"({"event":"connecting","event":"connecting","attempt":1})"), false, 0 },
        { line(R"({"attempt":1})"), false, 0 },                      // no tag
        { line(R"({"event":"stopped","a":1,"b":null})"), true, STOPPED },
        { line(R"(["stopped"])"), true, STOPPED },
        { line(R"(["stopped",1])"), false, 0 },                      // no elements after a field-less tag
        { line(R"(["connecting",3])"), true, CONNECTING },
        { line(R"(["connecting",3,4])"), false, 0 },
        { line(R"(["connecting"])"), false, 0 },
        { line("[]"), false, 0 },
        { line(R"("starting")"), false, 0 },
        { line("12"), false, 0 },
        { line(R"({"event":"brand_new","x":1})"), true, UNKNOWN },   // a newer helper's event
        { line(R"({"event":"STARTING"})"), true, UNKNOWN },          // tags are case-sensitive
        { line(R"({"event":1})"), false, 0 },
        { line(R"({"event":null})"), false, 0 },
        { line(R"([1])"), false, 0 },
        { line(R"({"event":"starting")"), false, 0 },                // broken JSON
        { "plain log line", false, 0 },
        { "", false, 0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto event = parse_helper_line(c.text);
        ASSERT_EQ(event.has_value(), c.is_event);
        if (c.is_event)
            EXPECT_EQ(event->index(), c.variant);
    }
}

TEST(ControlLine, FieldValuesAndDefaults)
{
    auto connecting = parse_helper_line(line(R"({"attempt":2,"event":"connecting"})"));
    ASSERT_TRUE(as<control::Connecting>(connecting));
    EXPECT_EQ(as<control::Connecting>(connecting)->attempt, 2u);

    // An absent error code and a null one read the same.
    for (auto text : { R"({"event":"request_finished","request_id":"r"})",
             R"({"event":"request_finished","request_id":"r","error_code":null})" }) {
        auto finished = parse_helper_line(line(text));
        ASSERT_TRUE(as<control::RequestFinished>(finished)) << text;
        EXPECT_EQ(as<control::RequestFinished>(finished)->error_code, std::nullopt);
    }

    // Fractions of seconds are kept; scripts default to none; a script needs only its id.
    auto pending = parse_helper_line(line(R"({"event":"approval_pending","request_id":"r1","operation":"op",
        "description":"d","arguments":"{}","expires_in":90.5})"));
    ASSERT_TRUE(as<control::ApprovalPending>(pending));
    EXPECT_EQ(as<control::ApprovalPending>(pending)->expires_in, 90.5);
    EXPECT_TRUE(as<control::ApprovalPending>(pending)->scripts.empty());
    EXPECT_EQ(as<control::ApprovalPending>(pending)->application, std::nullopt);

    auto with_script = parse_helper_line(line(R"({"event":"approval_pending","request_id":"r1","operation":"op",
        "application":"maya","description":"d","arguments":"{}","expires_in":90,"scripts":[{"script_id":"s"},
        ["t","h",null,"src"]]})"));
    ASSERT_TRUE(as<control::ApprovalPending>(with_script));
    auto const& scripts = as<control::ApprovalPending>(with_script)->scripts;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], (ApprovalScript { "s", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt }));
    EXPECT_EQ(scripts[1], (ApprovalScript { "t", "h", std::nullopt, "src", false, std::nullopt }));
    EXPECT_EQ(as<control::ApprovalPending>(with_script)->expires_in, 90.0);

    // The array form needs every field, optional ones included, in declaration order.
    auto array_pending = parse_helper_line(line(R"(["approval_pending","r","op",null,"d","{}",[],5])"));
    ASSERT_TRUE(as<control::ApprovalPending>(array_pending));
    EXPECT_FALSE(parse_helper_line(line(R"(["approval_pending","r","op","d","{}",[],5])")).has_value());
    EXPECT_FALSE(parse_helper_line(line(R"(["approval_pending","r","op",null,"d","{}",null,5])")).has_value());

    // A script without its id, or with a wrongly typed flag, spoils the whole line.
    EXPECT_FALSE(parse_helper_line(line(R"({"event":"approval_pending","request_id":"r","operation":"op",
        "description":"d","arguments":"{}","expires_in":1,"scripts":[{"host":"h"}]})")).has_value());
    EXPECT_FALSE(parse_helper_line(line(R"({"event":"approval_pending","request_id":"r","operation":"op",
        "description":"d","arguments":"{}","expires_in":1,"scripts":[{"script_id":"s","truncated":1}]})")).has_value());
}

TEST(ControlLine, CatalogApplications)
{
    auto catalog = parse_helper_line(line(R"({"event":"catalog","digest":"abc","declared":7,"applications":[
        {"name":"maya","status":"INSTALLED","version":"2025","executable":"/opt/maya","guidance":"","declared":3,
         "available":2,"unsupported":1,"future":true},
        ["blender","OFF",null,null,"g",1,0,0]]})"));
    ASSERT_TRUE(as<control::Catalog>(catalog));
    auto const& event = *as<control::Catalog>(catalog);
    EXPECT_EQ(event.digest, "abc");
    EXPECT_EQ(event.declared, 7u);
    ASSERT_EQ(event.applications.size(), 2u);
    EXPECT_EQ(event.applications[0], (ApplicationStatus { "maya", "INSTALLED", "2025", "/opt/maya", "", 3, 2, 1 }));
    EXPECT_EQ(event.applications[1], (ApplicationStatus { "blender", "OFF", std::nullopt, std::nullopt, "g", 1, 0, 0 }));

    // One bad application status makes the whole line a log line.
    for (auto apps : { R"([{"name":"m","status":"s","declared":1,"available":1,"unsupported":1}])", // no guidance
             R"([{"name":"m","status":"s","guidance":"","declared":1.5,"available":1,"unsupported":1}])",
             R"([["m","s",null,"g",1,1,1]])",                    // seven elements
             R"(null)" }) {
        auto text = line(std::string(R"({"event":"catalog","digest":"d","declared":1,"applications":)") + apps + "}");
        EXPECT_FALSE(parse_helper_line(text).has_value()) << apps;
    }
}

TEST(ControlLine, DeepNestingIsRefused)
{
    auto nested = [](int depth) {
        std::string inner(static_cast<std::size_t>(depth - 1), '[');
        inner += std::string(static_cast<std::size_t>(depth - 1), ']');
        return line(R"({"event":"starting","x":)" + inner + "}");
    };
    // The outer object counts as one level.
    EXPECT_TRUE(parse_helper_line(nested(127)).has_value());
    EXPECT_FALSE(parse_helper_line(nested(128)).has_value());
    EXPECT_FALSE(parse_helper_line(nested(100000)).has_value());
}

}
}
