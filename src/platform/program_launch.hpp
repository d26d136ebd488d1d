#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::platform {

// Starts `program` with `arguments` and leaves it running on its own: executed directly (no shell, no search of
// PATH), in `working_dir`, standard input, output and error on /dev/null, the app's other descriptors closed,
// reaped without anyone waiting for it. Fails with the reason when the program could not be executed.
std::expected<void, std::string> launch_detached(std::filesystem::path const& program, std::vector<std::string> const& arguments,
    std::filesystem::path const& working_dir);

}
