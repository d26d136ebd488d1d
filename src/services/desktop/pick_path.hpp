#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "services/state/app_handle.hpp"

namespace quorvel {

// Shows the native open dialog and resumes on the caller's executor with the chosen path, or none when the
// artist cancelled. Never blocks a runtime thread while the dialog is open; take no lock across it.
asio::awaitable<std::optional<std::filesystem::path>> pick_path(AppHandle& app, std::string title, PickTarget target);

// The open dialog for several files; resumes with their local paths, empty when cancelled. Same rules as above.
asio::awaitable<std::vector<std::filesystem::path>> pick_files(AppHandle& app, std::string title);

}
