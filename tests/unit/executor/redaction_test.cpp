// Secrets never reach the helper log.

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <regex>
#include <string>

#include "quorvel/executor/helper_log.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/redact/redact.hpp"

namespace quorvel {
namespace {

TEST(Redaction, Rules)
{
    std::string const jwt = "eyJhbGciOi.eyJzdWIiOiJ.c2lnbmF0dXJl";
    std::string const hex64(64, 'a');
    struct Case {
        std::string line;
        std::string redacted;
    };
    Case const cases[] = {
        { "token " + jwt + " used", "token [redacted] used" },
        // The token goes first; then the key rule takes the word Bearer along with it.
        { "Authorization: Bearer " + jwt, "Authorization: [redacted]" },
        { R"({"access_token":"abc","x":1})", R"({"access_token":"[redacted]","x":1})" },
        { "refresh_token=abc", "refresh_token=[redacted]" },
        { "REFRESHTOKEN = abc", "REFRESHTOKEN = [redacted]" },
        { "token=abc", "token=abc" }, // a key named token alone is no credential key
        { "x-device-credential: abc", "x-device-credential: [redacted]" },
        { "device_credential=s3cret;next", "device_credential=[redacted];next" },
        { "credential: a,b", "credential: [redacted],b" },
        { R"(credential="a b")", R"(credential="[redacted] b")" },
        { "sent BeArEr abc123 now", "sent BeArEr [redacted] now" },
        { "bearer\tabc", "bearer\t[redacted]" },
        { "digest " + hex64 + " ok", "digest [redacted] ok" },
        { "run " + std::string(39, 'z') + " ok", "run " + std::string(39, 'z') + " ok" },
        // A run must start and end at a word boundary: leading dashes stay, the word characters go.
        { "--" + std::string(40, 'a'), "--[redacted]" },
        { std::string(40, '-'), std::string(40, '-') },
        { "Executor exited with code Some(1)", "Executor exited with code Some(1)" },
        { "nothing secret here", "nothing secret here" },
        { "", "" },
        // Word boundaries are Unicode-aware: a letter before the key joins it to a longer word.
        { "\xC3\xA9" "credential=abc", "\xC3\xA9" "credential=abc" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(redact_secrets(c.line), c.redacted);
    }
}

TEST(Redaction, LongLinesAndBadBytes)
{
    // A long line is redacted whole.
    std::string line;
    for (int i = 0; i < 2000; ++i)
        line += "access_token=abc ";
    auto redacted = redact_secrets(line);
    EXPECT_EQ(redacted.find("abc"), std::string::npos);
    EXPECT_EQ(redacted.size(), line.size() + 2000 * (std::string("[redacted]").size() - 3));
    // Ill-formed bytes do not let a secret through.
    EXPECT_EQ(redact_secrets("\xFF refresh_token=abc"), "\xEF\xBF\xBD refresh_token=[redacted]");
    // A cut-short sequence is one U+FFFD, as everywhere else text is decoded.
    EXPECT_EQ(redact_secrets("\xE2\x82 access_token=abc"), "\xEF\xBF\xBD access_token=[redacted]");
}

// The first rule as a regular expression, the reference for the scan that replaces it.
std::string reference_web_tokens(std::string const& line)
{
    static std::regex const pattern { R"(eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})" };
    return std::regex_replace(line, pattern, "[redacted]");
}

TEST(Redaction, WebTokensAreFoundAsThePatternFindsThem)
{
    // Pieces that make tokens, near-tokens and their neighbours likely in a short random line.
    std::string const pieces[] = { "eyJ", "abc", "xyz123", "-", "_", ".", ". ", " ", "\xC3\xA9", "Q" };
    std::mt19937 random { 35 };
    for (int line_number = 0; line_number < 20000; ++line_number) {
        std::string line;
        auto count = random() % 24;
        for (unsigned i = 0; i < count; ++i)
            line += pieces[random() % std::size(pieces)];
        SCOPED_TRACE(line);
        ASSERT_EQ(redact_web_tokens(line), reference_web_tokens(line));
    }
}

TEST(Redaction, WorkGrowsWithTheLineNotItsSquare)
{
    auto repeat = [](std::string const& piece, std::size_t size) {
        std::string line;
        while (line.size() < size)
            line += piece;
        return line;
    };
    // Pieces that send a search retrying from every "eyJ" back over the same run, again and again.
    std::string const pieces[] = { "eyJ", "eyJabcdef.eyJ", "eyJabcdefg.eyJabcdefg.x ", "eyJeyJeyJeyJ.",
        "eyJabcdefg.eyJabcdefg.eyJabcdefg " };
    for (auto const& piece : pieces) {
        SCOPED_TRACE(piece);
        auto line = repeat(piece, 64 * 1024);
        std::size_t examined = 0;
        auto redacted = redact_web_tokens(line, &examined);
        EXPECT_LE(examined, 4 * line.size());
        // The same text as the pattern gives, checked on a shorter line (the library's matcher recurses per
        // character).
        auto shorter = repeat(piece, 2048);
        EXPECT_TRUE(redact_web_tokens(shorter) == reference_web_tokens(shorter));
    }
    // The whole redaction of a line of "eyJ": no token, one run of 40 or more token characters.
    auto line = repeat("eyJ", 64 * 1024);
    EXPECT_TRUE(redact_web_tokens(line) == line);
    EXPECT_EQ(redact_secrets(line), "[redacted]");
}

TEST(Redaction, ExactSecretsOfAnyShapeAreHidden)
{
    // A credential no pattern knows: short, with a dot, between ordinary words.
    std::string const credential = "cred-7f.Qx2";
    EXPECT_EQ(redact_secrets("raw " + credential), "raw " + credential);
    remember_secret(credential);
    remember_secret("short"); // too short to hide without blanking ordinary words
    struct Case {
        std::string line;
        std::string redacted;
    };
    Case const cases[] = {
        { "refused Bearer abc device " + credential + " raw " + credential,
            "refused Bearer [redacted] device [redacted] raw [redacted]" },
        { "(" + credential + ")", "([redacted])" },
        { "a short word", "a short word" },
        { "cred-7f.Qx", "cred-7f.Qx" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(redact_secrets(c.line), c.redacted);
    }
    // A secret that holds another is hidden whole.
    remember_secret(credential + "-long");
    EXPECT_EQ(hide_known_secrets("x " + credential + "-long y"), "x [redacted] y");
    // Secrets the caller holds, before it cuts the text.
    EXPECT_EQ(hide_secrets("tok-12345678 and dev-cred-99", std::string("tok-12345678"), std::string("dev-cred-99")),
        "[redacted] and [redacted]");
}

TEST(HelperLog, KeepsTheLast500RedactedLines)
{
    HelperLog log;
    for (int i = 1; i <= 501; ++i)
        record_log_line(log, STREAM_STDOUT, "line " + std::to_string(i));
    record_log_line(log, STREAM_STDERR, "Bearer abc");
    auto lines = log.copy();
    ASSERT_EQ(lines.size(), HELPER_LOG_CAPACITY);
    EXPECT_EQ(lines.front().text, "line 3");
    EXPECT_EQ(lines.back().text, "Bearer [redacted]");
    EXPECT_EQ(lines.back().stream, "stderr");
    EXPECT_GT(lines.back().at_ms, 0);
}

}
}
