#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "generated/types.hpp"
#include "quorvel/apps/helper_answers.hpp"

// The pieces of an application test's answer.

namespace quorvel::apps {

inline constexpr std::string_view PREVIEW_FOLDER = "quorvel-app-test-previews";
inline constexpr std::uintmax_t PREVIEW_CAP = 8 * 1024 * 1024;
// Longest line of a test's output that is read; a longer one is skipped. Its output is read 8 KiB at a time, but a
// result line carrying a long detail must arrive whole.
inline constexpr std::size_t TEST_LINE_CAP = 1024 * 1024;

// The stages passed on to the page; others are dropped.
bool is_known_test_stage(std::string_view stage);

// Seconds to one decimal place, tenths rounded half away from zero.
double tenths_of_seconds(std::chrono::steady_clock::duration elapsed);

// The preview file as a PNG data URL when it is acceptable: an absolute path named "<id>.png" in a folder named
// "quorvel-app-test-previews", a regular file (a link is not followed) of at most 8 MiB, read whole.
std::optional<std::string> read_test_preview(std::string_view id, std::string_view path);

AppTestResult failed_test_result(std::string id, std::string reason, double seconds);
// Logs a non-empty detail; takes the preview when acceptable.
AppTestResult finish_test_result(std::string id, RawTestResult const& raw);

}
