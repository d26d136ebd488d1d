#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "generated/types.hpp"

namespace quorvel::recovery {

// Recovery records the web interface writes when it crashes: "<name>.json" files in the folder "recovery" of
// the app data folder. The three commands' steps (`save`, `load`, `remove_old_files`) log under
// `quorvel_lib::commands::recovery` and answer failures as `RecoveryError`. Blocking file work: call from a
// pool thread.

inline constexpr char const* FOLDER_NAME = "recovery";
inline constexpr std::uint32_t MAX_DATA_BYTES = 10 * 1024 * 1024;
inline constexpr std::size_t MAX_NAME_CHARACTERS = 100;
inline constexpr std::chrono::seconds MAX_AGE { 7 * 24 * 60 * 60 };

// Why `name` cannot name a recovery file, or none. Accepted: 1 to 100 characters of ASCII letters, digits, "_"
// and "-", optionally followed by one dot and ASCII letters or digits. So no separator, "..", NUL, leading
// dot or other character that could change which file is meant ever reaches a path.
std::optional<std::string> check_name(std::string_view name);

// The recovery folder, created with its parents. `app_data_dir` is the shell's answer.
[[nodiscard]] std::expected<std::filesystem::path, RecoveryError> recovery_folder(
    std::expected<std::filesystem::path, std::string> const& app_data_dir);

// Writes `data` as pretty JSON (two spaces) to "<name>.tmp", syncs it and renames it over "<name>.json".
[[nodiscard]] std::expected<void, RecoveryError> save(
    std::expected<std::filesystem::path, std::string> const& app_data_dir, std::string_view name,
    nlohmann::json const& data);

// The JSON value of "<name>.json"; FileNotFound when there is no such file.
[[nodiscard]] std::expected<nlohmann::json, RecoveryError> load(
    std::expected<std::filesystem::path, std::string> const& app_data_dir, std::string_view name);

// One step of a folder listing: the next entry's path, none at the end, or why this step failed.
using ListingStep = std::expected<std::optional<std::filesystem::path>, std::string>;

// Removes the listed ".json" files last modified before `limit` (whole seconds since 1970) and answers how many
// went. Files that cannot be looked at or removed are logged and left. A failed step skips that entry; a second
// failure in a row ends the listing (the folder cannot be read further). The first failure is logged once,
// after the loop.
std::uint32_t remove_old_listed_files(std::function<ListingStep()> const& next_step, std::int64_t limit);

// Removes the ".json" files of the folder last modified more than `MAX_AGE` before `now` and answers how many
// went (`remove_old_listed_files` over the folder's listing).
[[nodiscard]] std::expected<std::uint32_t, RecoveryError> remove_old_files(
    std::expected<std::filesystem::path, std::string> const& app_data_dir,
    std::chrono::system_clock::time_point now);

}
