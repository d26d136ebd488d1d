#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "log/logging.hpp"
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
    std::string content;
    {
        std::ifstream file { folder.path() / "logs" / std::string(log::LOG_FILE_NAME) };
        content.assign(std::istreambuf_iterator<char>(file), {});
    }
    EXPECT_NE(content.find("[quorvel_lib::quorvel][INFO] Quorvel API: https://example.com"), std::string::npos) << content;
    // Close-on-exec: no program the app starts, nor the release that replaces it after an update, gets it.
    int held = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == folder.path() / "logs" / std::string(log::LOG_FILE_NAME)) {
            ++held;
            EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    EXPECT_EQ(held, 1);
    log::init(log::Settings { .console = log::ConsoleStream::Stderr });
}

TEST(Logging, TheLogFileIsCappedWithRotation)
{
    testing::TempDir folder;
    auto logs = folder.path() / "logs";
    log::init(log::Settings { .console = log::ConsoleStream::Stderr, .folder = logs, .max_file_bytes = 4096 });
    std::string const filler(200, 'x');
    for (int line = 0; line < 400; ++line) // About 100 KiB: many times the cap.
        log::info(log::APP_STATE, "line {} {}", line, filler);
    log::init(log::Settings { .console = log::ConsoleStream::Stderr });
    std::vector<std::string> names;
    std::uintmax_t total = 0;
    for (auto const& entry : std::filesystem::directory_iterator(logs)) {
        names.push_back(entry.path().filename().string());
        total += entry.file_size();
    }
    std::ranges::sort(names);
    // The current file and three older ones, none past the cap; the newest line is in the current file.
    EXPECT_EQ(names, (std::vector<std::string> { "Quorvel.1.log", "Quorvel.2.log", "Quorvel.3.log", "Quorvel.log" }));
    EXPECT_LE(total, 4u * 4096u);
    std::ifstream file { logs / std::string(log::LOG_FILE_NAME) };
    std::string content { std::istreambuf_iterator<char>(file), {} };
    EXPECT_NE(content.find("line 399 "), std::string::npos);
}

}
}
