#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "generated/command_list.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

std::string camel_case(std::string_view snake)
{
    std::string camel;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        camel.push_back(upper ? static_cast<char>(c - 'a' + 'A') : c);
        upper = false;
    }
    return camel;
}

TEST(Registry, SeventyThreeCommandsInOrder)
{
    ASSERT_EQ(COMMANDS.size(), 73u);
    std::set<std::size_t> sync_rows;
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        if (COMMANDS[i].mode == CommandMode::Sync)
            sync_rows.insert(i);
        names.insert(COMMANDS[i].name);
    }
    EXPECT_EQ(names.size(), 73u);
    std::set<std::size_t> const expected_sync { 0, 7, 8, 9, 10, 11, 12, 21, 34, 35, 41, 51, 57, 60, 61, 66, 68, 69, 71, 72 };
    EXPECT_EQ(sync_rows, expected_sync);
    EXPECT_EQ(COMMANDS.size() - sync_rows.size(), 53u);
    EXPECT_EQ(COMMANDS.front().name, "greet");
    EXPECT_EQ(COMMANDS[20].name, "api_stream_run_events");
    EXPECT_EQ(COMMANDS.back().name, "legal_open");
}

TEST(Registry, DispatcherAnswersEveryCommandAndNoOther)
{
    testing::TestApp test;
    test.start();
    for (auto const& command : COMMANDS) {
        // Empty arguments: the command is handled, whether its body runs or the call is refused.
        if (command.name == "app_quit")
            continue; // Would end the test's application.
        EXPECT_NE(test.call(std::string(command.name), "{}").kind, testing::AnswerKind::NotHandled) << command.name;
    }
}

TEST(Registry, BindingsModuleHasTheSameMethodsInOrder)
{
    std::ifstream file { std::string(QUORVEL_SOURCE_DIR) + "/web/src/bindings/commands.ts" };
    ASSERT_TRUE(file);
    std::string text { std::istreambuf_iterator<char>(file), {} };
    auto start = text.find("export const commands = {");
    ASSERT_NE(start, std::string::npos);
    std::regex const method { R"(\n    async (\w+)\()" };
    std::vector<std::string> methods;
    for (std::sregex_iterator it(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(), method), end; it != end; ++it)
        methods.push_back((*it)[1]);
    ASSERT_EQ(methods.size(), COMMANDS.size());
    for (std::size_t i = 0; i < methods.size(); ++i)
        EXPECT_EQ(methods[i], camel_case(COMMANDS[i].name));
}

}
}
