#pragma once

#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/logging.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel {

// The windowless part of start-up, shared by the application and the dev CLI so both build the same
// state from the same environment and folders: logging, the self-update decision, the app state.
// On success the app state is managed by `app`. The error is the text that ends start-up.
[[nodiscard]] std::expected<void, std::string> start_core(
    std::shared_ptr<AppHandle> const& app, log::ConsoleStream console, EnvironmentLookup const& environment = process_environment);

}
