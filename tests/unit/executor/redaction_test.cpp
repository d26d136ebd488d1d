// Secrets never reach the helper log.

#include <gtest/gtest.h>

#include <string>

#include "quorvel/executor/helper_log.hpp"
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
