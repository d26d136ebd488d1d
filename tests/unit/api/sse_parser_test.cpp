#include <random>

#include <gtest/gtest.h>

#include "quorvel/sse/parser.hpp"

namespace quorvel {
namespace {

using namespace std::string_literals;

std::vector<SseFrame> parse_all(std::string_view input)
{
    sse::Parser parser;
    std::vector<SseFrame> frames;
    EXPECT_EQ(parser.feed(input, frames), sse::Parser::Status::Ok);
    return frames;
}

TEST(SseLine, SplitsFieldAndValue)
{
    struct Case {
        std::string_view line;
        std::string_view field;
        std::string_view value;
    };
    constexpr Case cases[] = {
        { "data: hello", "data", "hello" },
        { "data:  hello", "data", " hello" },
        { "data:hello", "data", "hello" },
        { "data:a:b", "data", "a:b" },
        { "data", "data", "" },
        { ": keep-alive", "", "keep-alive" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        auto parsed = sse::split_line(c.line);
        EXPECT_EQ(parsed.field, c.field);
        EXPECT_EQ(parsed.value, c.value);
    }
}

TEST(SseParser, EdgeCases)
{
    using Frames = std::vector<SseFrame>;
    struct Case {
        char const* name;
        std::string input;
        Frames frames;
    };
    Case const cases[] = {
        { "two data lines with CRLF", "data: a\r\ndata: b\r\n\r\n", { { std::nullopt, "message", "a\nb" } } },
        { "space after colon optional", "data:x\n\ndata: x\n\n", { { std::nullopt, "message", "x" }, { std::nullopt, "message", "x" } } },
        { "two spaces keep one", "data:  x\n\n", { { std::nullopt, "message", " x" } } },
        { "bare data adds an empty line", "data\n\n", { { std::nullopt, "message", "" } } },
        { "id carries over", "id: 7\ndata: a\n\ndata: b\n\n", { { "7", "message", "a" }, { "7", "message", "b" } } },
        { "empty id is not null", "id: 7\ndata: a\n\nid\ndata: b\n\n", { { "7", "message", "a" }, { "", "message", "b" } } },
        { "id with NUL ignored", "id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n"s, { { "1", "message", "a" }, { "1", "message", "b" } } },
        { "event without data yields nothing and resets", "event: x\n\ndata: a\n\n", { { std::nullopt, "message", "a" } } },
        { "event type", "event: status\ndata: a\n\n", { { std::nullopt, "status", "a" } } },
        { "comments yield nothing", ": ping\n\n:\n\n", {} },
        { "unfinished event dropped", "data: a\n", {} },
        { "CR alone ends no line", "data: a\rb\n\n", { { std::nullopt, "message", "a\rb" } } },
        { "other fields ignored", "retry: 5\nDATA: x\nfoo: y\ndata: z\n\n", { { std::nullopt, "message", "z" } } },
        { "invalid UTF-8 replaced", "data: \xFF\n\n", { { std::nullopt, "message", "\xEF\xBF\xBD" } } },
        { "BOM kept", "\xEF\xBB\xBF" "data: a\n\n", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_all(c.input), c.frames);
    }
}

TEST(SseParser, SplittingAnywhereGivesTheSameFrames)
{
    std::string input = "id: 41\r\nevent: delta\r\ndata: {\"t\":\"h\xC3\xA9llo\"}\r\n\r\n: keep-alive\n\ndata: a\ndata: b\n\nid\ndata: c\n\n";
    auto whole = parse_all(input);
    ASSERT_EQ(whole.size(), 3u);
    for (std::size_t split = 0; split <= input.size(); ++split) {
        for (std::size_t second = split; second <= input.size(); second += 7) {
            sse::Parser parser;
            std::vector<SseFrame> frames;
            ASSERT_EQ(parser.feed(std::string_view(input).substr(0, split), frames), sse::Parser::Status::Ok);
            ASSERT_EQ(parser.feed(std::string_view(input).substr(split, second - split), frames), sse::Parser::Status::Ok);
            ASSERT_EQ(parser.feed(std::string_view(input).substr(second), frames), sse::Parser::Status::Ok);
            ASSERT_EQ(frames, whole) << "split at " << split << " and " << second;
        }
    }
}

TEST(SseParser, LimitsBufferedInput)
{
    {
        sse::Parser parser;
        std::vector<SseFrame> frames;
        EXPECT_EQ(parser.feed(std::string(sse::BUFFER_LIMIT, 'a'), frames), sse::Parser::Status::Ok);
        EXPECT_EQ(parser.feed("b", frames), sse::Parser::Status::TooLarge);
    }
    {
        sse::Parser parser;
        std::vector<SseFrame> frames;
        EXPECT_EQ(parser.feed(std::string(sse::BUFFER_LIMIT + 1, '\n'), frames), sse::Parser::Status::TooLarge);
    }
}

// Feeds one event of `data_size` bytes of data, in lines of about 1 MB, each line its own piece.
sse::Parser::Status feed_event_of(sse::Parser& parser, std::size_t data_size, std::vector<SseFrame>& frames)
{
    constexpr std::size_t LINE = 1'000'000;
    std::size_t left = data_size;
    while (true) {
        // Every line but the last adds a line feed to the joined data.
        bool last = left <= LINE + 1;
        std::size_t value = last ? left : LINE;
        std::size_t used = last ? value : value + 1;
        auto status = parser.feed("data: " + std::string(value, 'x') + "\n", frames);
        if (status != sse::Parser::Status::Ok)
            return status;
        left -= used;
        if (left == 0)
            return parser.feed("\n", frames);
    }
}

TEST(SseParser, DeliversLargeEventsUpToTheEventLimit)
{
    struct Case {
        std::size_t data_size;
        sse::Parser::Status status;
    };
    Case const cases[] = {
        { 3 * sse::BUFFER_LIMIT, sse::Parser::Status::Ok },
        { sse::EVENT_LIMIT, sse::Parser::Status::Ok },
        { sse::EVENT_LIMIT + 1, sse::Parser::Status::EventTooLarge },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.data_size);
        sse::Parser parser;
        std::vector<SseFrame> frames;
        EXPECT_EQ(feed_event_of(parser, c.data_size, frames), c.status);
        if (c.status == sse::Parser::Status::Ok) {
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frames[0].data.size(), c.data_size);
            EXPECT_EQ(frames[0].data.substr(999'998, 4), "xx\nx");
        } else {
            EXPECT_TRUE(frames.empty());
        }
    }
}

TEST(SseParser, ReplacesEachMaximalInvalidSequenceOnce)
{
    struct Case {
        char const* name;
        std::string bytes;
        std::string text;
    };
    std::string const R = "\xEF\xBF\xBD";
    Case const cases[] = {
        { "truncated three-byte sequence before ASCII", "\xE2\x82\x41", R + "A" },
        { "truncated four-byte sequence", "\xF0\x9F\x98" "b", R + "b" },
        { "truncated sequence at the end", "a\xF0\x9F", "a" + R },
        { "lone continuation bytes, one each", "\x80\xBF", R + R },
        { "never-valid leads, one each", "\xC0\xC1\xF5\xFF", R + R + R + R },
        { "overlong three-byte form: lead alone", "\xE0\x80\x80", R + R + R },
        { "surrogate: lead alone", "\xED\xA0\x80", R + R + R },
        { "past U+10FFFF: lead alone", "\xF4\x90\x80\x80", R + R + R + R },
        { "two truncated sequences", "\xE2\x82\xE2\x82", R + R },
        { "valid text kept", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sse::to_utf8_lossy(c.bytes), c.text);
        auto frames = parse_all("data: " + c.bytes + "\n\n");
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].data, c.text);
    }
}

TEST(SseParser, FuzzedInputNeverBreaksSplitInvariance)
{
    std::mt19937 random { 1234 };
    constexpr char ALPHABET[] = "data:idevent \r\n\n\n:\xC3\xA9\xFF\0x";
    for (int round = 0; round < 300; ++round) {
        std::string input;
        auto length = random() % 200;
        for (unsigned i = 0; i < length; ++i)
            input += ALPHABET[random() % (sizeof ALPHABET - 1)];
        auto whole = parse_all(input);
        sse::Parser parser;
        std::vector<SseFrame> frames;
        std::size_t at = 0;
        while (at < input.size()) {
            auto step = 1 + random() % 9;
            ASSERT_EQ(parser.feed(std::string_view(input).substr(at, step), frames), sse::Parser::Status::Ok);
            at += step;
        }
        ASSERT_EQ(frames, whole);
    }
}

}
}
