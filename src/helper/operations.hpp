#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The operations this helper offers the web service, and their digest.

namespace quorvel::helper {

inline constexpr std::string_view OP_RUN_PYTHON = "blender.run_python";
inline constexpr std::string_view OP_INSPECT_SCENE = "blender.inspect_scene";

struct OperationInfo {
    std::string_view name;
    std::string_view application;
    std::string_view description;
    // Changes files or runs the service's code: goes through the folder's approval policy.
    bool changes_things;
};

std::vector<OperationInfo> const& operation_catalog();
// SHA-256 of the catalog's JSON form; changes whenever an operation is added or altered.
std::string catalog_digest();
nlohmann::json catalog_json();

}
