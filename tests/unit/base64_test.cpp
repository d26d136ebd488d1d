#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quorvel/base64.hpp"

using namespace quorvel;

namespace {

TEST(Base64, DecodesOnlyTheCanonicalStandardForm)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    std::vector<Case> const cases {
        { "", std::string() },
        { "TWFu", std::string("Man") },
        { "TWE=", std::string("Ma") },
        { "TQ==", std::string("M") },
        { "+/+/", std::string("\xfb\xff\xbf") },
        { "TWE", std::nullopt },           // padding missing
        { "TQ=", std::nullopt },           // padding short
        { "TQ", std::nullopt },            // no padding at all
        { "TR==", std::nullopt },          // data-free bits of the last character not zero
        { "TWF=", std::nullopt },          // the same before one "="
        { "TW\nFu", std::nullopt },        // line break
        { "TWFu\n", std::nullopt },        // line break at the end
        { " TWFu", std::nullopt },         // white space
        { "TWFu TWFu", std::nullopt },
        { "T=Fu", std::nullopt },          // "=" inside
        { "TQ==TWFu", std::nullopt },      // padding in the middle
        { "TWFu====", std::nullopt },      // a whole group of padding
        { "=", std::nullopt },
        { "TW-_", std::nullopt },          // URL-safe alphabet
        { "data:image/png;base64,TWFu", std::nullopt },
        { "aGk=aGk=", std::nullopt },      // a padded group before the end
        { "a===", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
}

TEST(Base64, UrlFormIsUnpaddedWithItsOwnAlphabet)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    std::vector<Case> const cases {
        { "", std::string() },
        { "TWFu", std::string("Man") },
        { "TWE", std::string("Ma") },
        { "TQ", std::string("M") },
        { "-_-_", std::string("\xfb\xff\xbf") },
        { "T", std::nullopt },             // less than a byte
        { "TR", std::nullopt },            // data-free bits not zero
        { "TQ==", std::nullopt },          // padding
        { "+/+/", std::nullopt },          // standard alphabet
        { "TW Fu", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text, Base64Form::UrlUnpadded), c.bytes);
    }
}

TEST(Base64, EncodedTextDecodesBackForEveryLength)
{
    std::string bytes;
    for (int i = 0; i < 70; ++i) {
        auto text = base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(base64_decode(text), bytes) << i;
        bytes.push_back(static_cast<char>(i * 37 + 200));
    }
    EXPECT_EQ(base64_encode("a"), "YQ==");
    EXPECT_EQ(base64_encode("ab"), "YWI=");
    EXPECT_EQ(base64_encode("abc"), "YWJj");
}

}
