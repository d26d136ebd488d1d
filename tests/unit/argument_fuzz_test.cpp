#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "support/test_app.hpp"

namespace quorvel {
namespace {

using testing::AnswerKind;

// Random argument objects for every command, shaped like real calls but with hostile values: wrong types,
// invalid UTF-8, huge strings, deep nesting, raw bytes. Every call must be answered exactly once, and the
// process must neither crash nor hang. The seed is fixed so a failure reproduces; QUORVEL_FUZZ_SEED and
// QUORVEL_FUZZ_CALLS explore further.
class ArgumentFuzzer {
public:
    explicit ArgumentFuzzer(std::uint32_t seed)
        : m_random(seed)
    {
    }

    std::string text()
    {
        switch (pick(8)) {
        case 0:
            return "";
        case 1:
            return std::string(1 + pick(300'000), 'a'); // Long enough to hurt a careless copy.
        case 2: {
            std::string bytes;
            for (std::size_t i = 0, n = pick(16); i < n; ++i)
                bytes.push_back(static_cast<char>(pick(256))); // Likely invalid UTF-8.
            return bytes;
        }
        case 3:
            return "__CHANNEL__:" + std::to_string(pick(5));
        case 4:
            return "ask";
        default:
            return "value-" + std::to_string(pick(1000));
        }
    }

    nlohmann::json value(int depth = 0)
    {
        switch (pick(depth > 3 ? 6 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 1;
        case 2:
            return static_cast<std::int64_t>(pick(1'000'000)) - 500'000;
        case 3:
            return 1.5e300;
        case 4:
        case 5:
            return text();
        case 6: {
            auto array = nlohmann::json::array();
            for (std::size_t i = 0, n = pick(4); i < n; ++i)
                array.push_back(value(depth + 1));
            return array;
        }
        default: {
            auto object = nlohmann::json::object();
            for (std::size_t i = 0, n = pick(4); i < n; ++i)
                object[text().substr(0, 12)] = value(depth + 1);
            return object;
        }
        }
    }

    // The payload text; sometimes not JSON at all. Dumped with replacement so invalid bytes survive as text.
    InvokePayload payload(std::vector<std::string> const& keys)
    {
        switch (pick(12)) {
        case 0:
            return RawBytes { { 0x7b, 0x00, 0xff } };
        case 1:
            return std::string(20'000, '[') + std::string(20'000, ']');
        case 2:
            return std::string("{\"") + text() + "\":";
        default:
            break;
        }
        auto object = nlohmann::json::object();
        for (auto const& key : keys) {
            if (pick(6) != 0)
                object[key] = value();
        }
        std::string dumped = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
        // Splice raw invalid bytes into a string now and then.
        if (pick(5) == 0 && dumped.size() > 2)
            dumped.insert(dumped.size() / 2, "\xc3\x28");
        return dumped;
    }

    std::size_t pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random); }

private:
    std::mt19937 m_random;
};

std::uint32_t setting(char const* name, std::uint32_t fallback)
{
    char const* value = std::getenv(name);
    return value ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

TEST(ArgumentFuzz, EveryCallIsAnsweredOnceWithoutCrashing)
{
    std::ifstream registry_file { std::string(QUORVEL_SOURCE_DIR) + "/registry/commands.json" };
    auto registry = nlohmann::json::parse(registry_file);
    struct Command {
        std::string name;
        std::vector<std::string> keys;
    };
    std::vector<Command> commands;
    for (auto const& entry : registry) {
        if (entry["name"] == "app_quit")
            continue;
        Command command { entry["name"], {} };
        for (auto const& arg : entry["args"]) {
            std::string key;
            bool upper = false;
            for (char c : arg["name"].get<std::string>()) {
                if (c == '_')
                    upper = true;
                else
                    key.push_back(std::exchange(upper, false) ? static_cast<char>(c - 'a' + 'A') : c);
            }
            command.keys.push_back(key);
        }
        commands.push_back(std::move(command));
    }

    testing::TestApp test;
    test.start();
    ArgumentFuzzer fuzzer { setting("QUORVEL_FUZZ_SEED", 20261214) };
    auto calls = setting("QUORVEL_FUZZ_CALLS", 4000);
    for (std::uint32_t i = 0; i < calls; ++i) {
        auto const& command = commands[fuzzer.pick(commands.size())];
        auto result = test.call(command.name, fuzzer.payload(command.keys));
        ASSERT_NE(result.kind, AnswerKind::NotHandled) << command.name << " at call " << i;
        if (result.kind != AnswerKind::Refused) { // Answers are JSON text the page can parse.
            EXPECT_TRUE(nlohmann::json::accept(result.text)) << command.name;
        }
    }
}

}
}
