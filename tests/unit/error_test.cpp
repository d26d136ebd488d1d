#include <gtest/gtest.h>

#include "quorvel/error.hpp"

namespace quorvel {
namespace {

TEST(QuorvelError, WritesAllFiveKeysInAscendingOrder)
{
    QuorvelError error { ErrorKind::Storage, "Can't create the app data folder." };
    EXPECT_EQ(json::dump(encode(error)),
        R"({"code":null,"details":[],"kind":"storage","message":"Can't create the app data folder.","status":null})");
}

TEST(QuorvelError, WritesApiFieldsAndEmptyMessage)
{
    QuorvelError error { ErrorKind::NotFound, "" };
    error.status = 404;
    error.code = "NOT_FOUND";
    error.details = { "first", "second" };
    EXPECT_EQ(json::dump(encode(error)),
        R"({"code":"NOT_FOUND","details":["first","second"],"kind":"not_found","message":"","status":404})");
    QuorvelError decoded;
    ASSERT_FALSE(decode(nlohmann::json::parse(json::dump(encode(error))), decoded));
    EXPECT_EQ(decoded, error);
}

TEST(ErrorKind, WordsAndLogNamesFollowTheNumbering)
{
    struct Case {
        ErrorKind kind;
        int code;
        std::string_view word;
        std::string_view log_name;
    };
    constexpr Case cases[] = {
        { ErrorKind::Network, 0, "network", "Network" },
        { ErrorKind::SessionExpired, 2, "session_expired", "SessionExpired" },
        { ErrorKind::RateLimited, 6, "rate_limited", "RateLimited" },
        { ErrorKind::Executor, 9, "executor", "Executor" },
        { ErrorKind::Internal, 10, "internal", "Internal" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(static_cast<int>(c.kind), c.code);
        EXPECT_EQ(error_kind_word(c.kind), c.word);
        EXPECT_EQ(fmt::format("{}", c.kind), c.log_name);
        EXPECT_EQ(error_kind_from_word(c.word), c.kind);
    }
    EXPECT_EQ(error_kind_from_word("Network"), std::nullopt);
}

}
}
