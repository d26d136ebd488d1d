#include <gtest/gtest.h>

#include "quorvel/json/parse.hpp"

namespace quorvel::json {
namespace {

TEST(StrictParse, AcceptsAndRefuses)
{
    struct Case {
        std::string_view text;
        bool ok;
    };
    Case const cases[] = {
        { R"({"a":1})", true },
        { " \n[1, 2]\t", true },
        { R"({"a":1} x)", false },        // Trailing text.
        { R"({"a":1}{"b":2})", false },   // Two documents.
        { "", false },
        { "\"\xff\"", false },            // Invalid UTF-8 inside a string.
        { "\"\xed\xa0\x80\"", false },    // An encoded surrogate.
        { R"({"a":1,})", false },         // Trailing comma.
        { "// comment\n1", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text).has_value(), c.ok);
    }
}

TEST(StrictParse, DuplicateKeysFollowTheOption)
{
    auto last = parse(R"({"a":1,"a":2})");
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["a"], 2);
    auto refused = parse(R"({"x":{"a":1,"a":2}})", ParseOptions { .duplicate_keys = DuplicateKeys::Reject });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("duplicate key \"a\""), std::string::npos);
    // The same key in sibling objects is no duplicate.
    EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])", ParseOptions { .duplicate_keys = DuplicateKeys::Reject }));
}

TEST(StrictParse, ALeadingByteOrderMarkFollowsTheOption)
{
    std::string const marked = "\xEF\xBB\xBF{\"a\":1}";
    EXPECT_TRUE(parse(marked)) << "skipped by default, as the library does";
    auto refused = parse(marked, ParseOptions { .byte_order_mark = ByteOrderMark::Refused });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the text starts with a byte-order mark");
    // Only at the very start: after white space it is a stray byte either way.
    EXPECT_FALSE(parse(" \xEF\xBB\xBF{}"));
    EXPECT_TRUE(parse(R"({"a":1})", ParseOptions { .byte_order_mark = ByteOrderMark::Refused }));
}

TEST(StrictParse, RefusesExcessiveNestingWithoutCrashing)
{
    std::string deep(100'000, '[');
    auto parsed = parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("nesting deeper than"), std::string::npos);
    std::string fits = std::string(200, '[') + std::string(200, ']');
    EXPECT_TRUE(parse(fits));
}

TEST(StrictParse, BuildsNestedValuesInOrder)
{
    auto parsed = parse(R"({"list":[1,{"b":[true,null]},"x"],"n":-2.5})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dump(), R"({"list":[1,{"b":[true,null]},"x"],"n":-2.5})");
}

TEST(OrderedConversion, SortsKeysAndKeepsNumbers)
{
    nlohmann::json sorted = nlohmann::json::parse(R"({"b":1,"a":{"d":2.0,"c":18446744073709551615}})");
    EXPECT_EQ(dump(to_ordered(sorted)), R"({"a":{"c":18446744073709551615,"d":2.0},"b":1})");
}

// Texts written in one piece and texts that need escaping come out as the general writer makes them.
TEST(Dump, TextsMatchTheGeneralWriter)
{
    std::string const texts[] = { "", "QUJD+/==", "say \"hi\"", "back\\slash", "tab\there", std::string("nul\0x", 5),
        "caf\xc3\xa9", "bad \xff byte", "\x7f", " ~" };
    for (auto const& text : texts) {
        auto general = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(dump(nlohmann::json(text)), general) << text;
        EXPECT_EQ(dump(nlohmann::ordered_json(text)), general) << text;
    }
}

}
}
