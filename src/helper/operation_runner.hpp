#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "helper/app_scan.hpp"

// Runs one operation the service sent, inside the project folder, once it may run.

namespace quorvel::helper {

inline constexpr std::size_t MAX_SCRIPT_BYTES = 256 * 1024;
// Output of a run sent back to the service.
inline constexpr std::size_t MAX_RESULT_OUTPUT = 64 * 1024;

struct Operation {
    std::string request_id;
    std::string name;
    std::string session_id;
    nlohmann::json arguments;
};

// Reads one element of the service's "operations" list.
std::optional<Operation> read_operation(nlohmann::json const& value);

struct OperationContext {
    std::filesystem::path workspace;
    bool scripts_enabled { true };
    ScanContext scan;
    std::function<bool()> should_stop;
};

struct OperationOutcome {
    // "succeeded" or "failed".
    std::string status;
    std::optional<std::string> error_code;
    std::string output;
    nlohmann::json result;
};

// The Blender install an operation would run in, or the reason it cannot run at all (bad arguments, scripts off,
// Blender off or missing). Checked before anyone is asked to approve it: approving a script that then cannot
// run would only waste the artist's time.
std::expected<Install, OperationOutcome> check_operation(Operation const& operation, OperationContext const& context);

// Runs a checked operation in `install`.
OperationOutcome run_operation(Operation const& operation, OperationContext const& context, Install const& install);

// The .blend an operation names, relative to the project folder; none when absent. A path that leaves the
// folder, or is not an existing .blend, gives an error code.
struct ScenePath {
    std::optional<std::filesystem::path> path;
    std::optional<std::string> error_code;
};
ScenePath scene_path(Operation const& operation, std::filesystem::path const& workspace);

}
