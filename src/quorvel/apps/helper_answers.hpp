#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"

// The supported applications and how the helper's one-shot answers are read from its standard output. Records are
// objects whose declared keys are matched exactly (other keys skipped; a repeated key, a missing required key or a
// value of the wrong type makes the whole line unreadable) or arrays of the field values in field order.

namespace quorvel::apps {

struct SupportedApp {
    std::string_view id;
    std::string_view name;
    std::string_view vendor;
};

inline constexpr std::array<SupportedApp, 5> SUPPORTED_APPS { {
    { "maya", "Maya", "Autodesk" },
    { "blender", "Blender", "Blender Foundation" },
    { "houdini", "Houdini", "SideFX" },
    { "nuke", "Nuke", "Foundry" },
    { "unreal", "Unreal Engine", "Epic Games" },
} };

// Exact, case-sensitive comparison with the table's ids.
bool is_supported_app(std::string_view id);
// The validation error "Unknown application." for any other id.
[[nodiscard]] Result<void> ensure_supported_app(std::string_view id);

// One row of the helper's "apps" answer.
struct ListedApp {
    std::string id;
    std::string name;
    std::string vendor;
    std::vector<AppInstall> installs;
    std::optional<std::string> chosen;
    std::vector<std::string> searched;
    bool off { false };
};

// One line read as a record; none when it does not read completely.
std::optional<std::vector<ListedApp>> read_listing(std::string_view line);
std::optional<AppCheck> read_app_check(std::string_view line);
std::optional<HelperBuild> read_helper_build_line(std::string_view line);

// The helper's outcome of an application test.
struct RawTestResult {
    bool ok { false };
    std::optional<std::string> version;
    std::optional<double> seconds;
    std::optional<std::string> preview;
    std::optional<std::string> reason;
    std::optional<std::string> detail;
};

struct TestProgress {
    std::string stage;
};

// A line of an application test: a progress stage, a result, or nothing of either.
struct TestLine {
    std::optional<TestProgress> progress;
    std::optional<RawTestResult> result;
};
std::optional<TestLine> read_test_line(std::string_view line);

// The answer-line rule: the lines of `output` from the last to the first, each trimmed, and the first one `read`
// accepts. A carriage return before a line feed belongs to the line end.
std::vector<std::string_view> output_lines(std::string_view output);

template<typename Reader>
auto last_json_line(std::string_view output, Reader read) -> decltype(read(output))
{
    auto lines = output_lines(output);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (auto record = read(*it))
            return record;
    }
    return std::nullopt;
}

enum class ListedCommand {
    Listed,
    NotListed,
    NoList,
};
ListedCommand helper_lists_command(HelperBuild const& build, std::string_view name);

// The exit code of a helper that refuses to run where it is installed; it says why on standard error.
inline constexpr int HELPER_REFUSED_EXIT = 3;

// The reason a refusing helper gave: its last non-empty line of standard error, without the program's name in
// front, cut at 1,000 bytes; a general sentence when it gave none.
std::string helper_refusal_reason(std::string_view stderr_text);

// "Some(N)" or "None", as exit codes are written in log lines.
std::string exit_code_text(std::optional<int> code);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}
