#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/app_scan.hpp"

// `apps --test ID --timeout N`: start the application headless, build a small scene, save it and render a small
// preview, reporting each stage as a progress line and the outcome as one result line.

namespace quorvel::helper {

inline constexpr std::string_view PREVIEW_FOLDER = "quorvel-app-test-previews";

struct AppTestOptions {
    std::chrono::seconds timeout { 300 };
    // Set by the "stop" line on standard input.
    std::atomic<bool> const* stop { nullptr };
    // Receives each progress and result line as a JSON object.
    std::function<void(nlohmann::json const&)> emit;
};

// Runs the test and answers the result line it emitted last.
nlohmann::json run_app_test(ScanContext const& context, std::string_view id, AppTestOptions const& options);

}
