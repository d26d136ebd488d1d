#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

// Application icons come from a small program of our own ("<resources>/tools/quorvel-app-icon"): it gets the file
// in QUORVEL_ICON_PATH and prints the icon as Base64 PNG. It runs apart from this process, so a broken image file
// can only fail that run.

namespace quorvel::apps {

inline constexpr std::string_view ICON_TOOL_FOLDER = "tools";
inline constexpr std::string_view ICON_TOOL_PROGRAM = "quorvel-app-icon";

// A PNG data URL, or none for every failure (no tool, not started, 15 s passed, non-zero exit, output that is not
// UTF-8 Base64).
asio::awaitable<std::optional<std::string>> extract_app_icon(
    std::optional<std::filesystem::path> const& resources_dir, std::string const& icon_file);

// The data URL of the tool's standard output; none when it is not exactly Base64 once trimmed.
std::optional<std::string> icon_data_url(std::string_view output);

}
