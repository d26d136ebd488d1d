#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/logging.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

TEST(Logging, LineFormAndInfoFilter)
{
    testing::CapturedLog captured;
    log::info(log::CORE, "Application starting up");
    log::debug(log::CORE, "dropped below the info filter");
    log::warn(log::PREFERENCES, "Failed to read preferences: {}", "denied");
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex const form { R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvel_lib\]\[INFO\] Application starting up)" };
    EXPECT_TRUE(std::regex_match(lines[0], form)) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("[quorvel_lib::commands::preferences][WARN] Failed to read preferences: denied")) << lines[1];
}

TEST(Logging, WritesTheLogFile)
{
    testing::TempDir folder;
    log::init(log::Settings { .console = log::ConsoleStream::Stderr, .folder = folder.path() / "logs" });
    log::info(log::APP_STATE, "Quorvel API: https://example.com");
    std::ifstream file { folder.path() / "logs" / std::string(log::LOG_FILE_NAME) };
    std::string content { std::istreambuf_iterator<char>(file), {} };
    EXPECT_NE(content.find("[quorvel_lib::quorvel][INFO] Quorvel API: https://example.com"), std::string::npos) << content;
    log::init(log::Settings { .console = log::ConsoleStream::Stderr });
}

}
}
