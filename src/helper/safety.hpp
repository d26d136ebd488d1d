#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quorvel/error.hpp"

// Checks that keep what the helper runs and writes where it belongs.

namespace quorvel::helper {

// Refuses a program that others could replace: the file and each folder above it must not be writable by
// group or others (a sticky folder such as /tmp excepted only when the file itself is owned by us or root).
[[nodiscard]] Result<void> ensure_safe_location(std::filesystem::path const& program);

// The running program's own path.
std::optional<std::filesystem::path> own_program();

// "<TMPDIR>/quorvel-executor-<uid>", made 0700 and checked to be ours and private before use.
[[nodiscard]] Result<std::filesystem::path> private_temp_folder();

// Whether `path`, once links are resolved as far as it exists, lies inside `folder`.
bool is_inside(std::filesystem::path const& folder, std::filesystem::path const& path);

}
