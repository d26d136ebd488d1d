#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/state/app_handle.hpp"
#include "log/logging.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel {

// Start-up is split in two so that the windowed application and the dev CLI build the same state from the
// same environment and folders, while the application can create its windows between the two steps.

// Before any window: the self-update decision (silent), then the log outputs. Answers the updater's
// configuration entry when self-update is on.
std::optional<nlohmann::ordered_json> prepare_process(
    AppHandle const& app, log::ConsoleStream console, EnvironmentLookup const& environment = process_environment);

// The app state from the shell's folders, managed by `app` on success. The error is the text that ends start-up.
[[nodiscard]] std::expected<void, std::string> build_app_state(
    std::shared_ptr<AppHandle> const& app, EnvironmentLookup const& environment = process_environment);

// Both steps without windows, for the dev CLI: logging, "Application starting up", the app state.
[[nodiscard]] std::expected<void, std::string> start_core(std::shared_ptr<AppHandle> const& app,
    log::ConsoleStream console, EnvironmentLookup const& environment = process_environment);

// Runs `job` on a thread of its own with `stack_size` bytes of stack and waits for it. An exception ends the job
// and comes back as its text, so start-up can say why it stopped. A thread that cannot be started is a panic.
[[nodiscard]] std::expected<void, std::string> run_on_large_stack(
    std::size_t stack_size, char const* thread_name, std::function<void()> const& job);

}
