#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "helper/app_scan.hpp"
#include "helper/process.hpp"

// Running Blender headless with a Python script: always as an argument vector, never through a shell.

namespace quorvel::helper {

struct BlenderJob {
    std::filesystem::path blender;
    // Opened before the script runs; none starts from the factory scene.
    std::optional<std::filesystem::path> blend_file;
    std::filesystem::path script;
    std::filesystem::path working_folder;
    // After "--", as sys.argv of the script.
    std::vector<std::string> script_arguments;
};

// blender --background --factory-startup [file] --python-exit-code 1 --python SCRIPT -- ARGS...
ProcessSpec blender_spec(BlenderJob const& job);

// The install the helper drives: the artist's choice when it is usable, else the newest supported one.
std::optional<Install> blender_install(ScanContext const& context);

// Writes `source` to a new file in `folder` (mode 0600) and answers its path.
[[nodiscard]] std::optional<std::filesystem::path> write_script_file(std::filesystem::path const& folder,
    std::string const& stem, std::string const& source);

}
