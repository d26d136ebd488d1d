// What the helper writes is what the app reads: control lines go through the app's own line reader.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "helper/control_writer.hpp"
#include "quorvel/executor/control_event.hpp"

namespace quorvel::helper {
namespace {

using Json = nlohmann::json;

std::vector<std::string> written_lines(std::function<void(ControlWriter&)> const& write)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&buffer, &size);
    {
        ControlWriter writer { memory };
        write(writer);
    }
    std::fclose(memory);
    std::string text { buffer, size };
    std::free(buffer);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(ControlWriter, EveryEventReadsBackAsTheAppExpects)
{
    auto lines = written_lines([](ControlWriter& out) {
        out.emit("starting");
        out.emit("catalog", { { "digest", "d1" }, { "declared", 2 },
                                { "applications", Json::array({ { { "name", "blender" }, { "status", "INSTALLED" }, { "version", "3.4.1" },
                                                      { "executable", "/usr/bin/blender" }, { "guidance", "" }, { "declared", 2 },
                                                      { "available", 2 }, { "unsupported", 0 } } }) } });
        out.emit("connecting", { { "attempt", 2 } });
        out.emit("connected", { { "applications", { "blender" } }, { "operations", 2 } });
        out.emit("approval_pending", { { "request_id", "r1" }, { "operation", "blender.run_python" }, { "application", "blender" },
                                         { "description", "Run" }, { "arguments", "{}" },
                                         { "scripts", Json::array({ { { "script_id", "r1:script" }, { "sha256", "ab" }, { "source", "print('é')\n" }, { "truncated", false } } }) },
                                         { "expires_in", 300 } });
        out.emit("request_finished", { { "request_id", "r1" }, { "error_code", nullptr } });
        out.emit("fatal", { { "code", "unsafe_location" }, { "message", "No." } });
        out.emit("stopped");
    });
    ASSERT_EQ(lines.size(), 8u);
    std::vector<std::size_t> const expected_variants { 0, 2, 3, 4, 7, 11, 13, 14 };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto event = parse_helper_line(lines[i]);
        ASSERT_TRUE(event.has_value()) << lines[i];
        EXPECT_EQ(event->index(), expected_variants[i]) << lines[i];
    }
    auto pending = std::get<control::ApprovalPending>(*parse_helper_line(lines[4]));
    ASSERT_EQ(pending.scripts.size(), 1u);
    EXPECT_EQ(pending.scripts[0].source, "print('é')\n");
    EXPECT_EQ(pending.expires_in, 300);
    auto catalog = std::get<control::Catalog>(*parse_helper_line(lines[1]));
    EXPECT_EQ(catalog.applications.at(0).executable, "/usr/bin/blender");
    // Keys in ascending order, compact.
    EXPECT_EQ(lines[2], R"(QUORVEL_CONTROL {"attempt":2,"event":"connecting"})");
}

TEST(ControlWriter, LogLinesAreWholeRedactedAndNeverControlLines)
{
    std::string token = "eyJhbGciOiJub25lIn0.eyJzdWIiOiJhY2MtMCJ9.c2lnbmF0dXJl";
    auto lines = written_lines([&](ControlWriter& out) {
        out.log("Authorization: Bearer " + token);
        out.log("two\nlines");
        out.log("QUORVEL_CONTROL {\"event\":\"fatal\",\"code\":\"x\",\"message\":\"spoofed\"}");
        out.log(std::string(10'000, 'a') + " tail");
    });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].find(token), std::string::npos);
    EXPECT_EQ(lines[1], "two lines");
    EXPECT_FALSE(parse_helper_line(lines[2]).has_value());
    EXPECT_LE(lines[3].size(), MAX_LOG_LINE);
}

TEST(ControlWriter, LinesFromManyThreadsNeverInterleave)
{
    auto lines = written_lines([](ControlWriter& out) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&out, t] {
                for (int i = 0; i < 200; ++i)
                    out.emit("request_started", { { "request_id", std::to_string(t) + "-" + std::to_string(i) }, { "operation", std::string(300, 'o') } });
            });
        for (auto& thread : threads)
            thread.join();
    });
    ASSERT_EQ(lines.size(), 800u);
    for (auto const& line : lines)
        ASSERT_TRUE(parse_helper_line(line).has_value()) << line.substr(0, 80);
}

}
}
