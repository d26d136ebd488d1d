#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "generated/types.hpp"
#include "platform/async_child.hpp"
#include "services/apps/helper_runs.hpp"

// Having the helper's media engine prepare one attachment: a one-shot "media prepare" run whose last JSON line
// says whether the file is usable, and what the engine found out about it.

namespace quorvel {

inline constexpr char const* ATTACHMENT_PREPARED_EVENT = "quorvel://attachment-prepared";

inline constexpr char const* PREPARE_COULD_NOT_START = "The media engine could not start.";
inline constexpr char const* PREPARE_STOPPED = "The media engine stopped unexpectedly.";
inline constexpr char const* PREPARE_TOO_SLOW = "Preparing this file took too long.";
inline constexpr char const* PREPARE_NO_RESULT = "The media engine returned no result.";
inline constexpr char const* PREPARE_UNREADABLE = "This file could not be read.";

AttachmentPrepared prepared_failure(std::string id, std::string message);
AttachmentPrepared prepared_cancelled(std::string id);

// The outcome the helper's standard output gives: its last line that is one JSON value, "ready" only when that is
// an object whose "status" is exactly the text "ready". The exit code plays no part.
AttachmentPrepared read_prepared_output(std::string id, std::string_view output);

// The six arguments of the run.
std::vector<std::string> prepare_arguments(std::filesystem::path const& project_folder, std::string const& id);

// Runs the helper once from `launch` (no standard input, standard error discarded, standard output capped) and
// answers its outcome; never fails. `cancel` ends the run and answers "cancelled".
asio::awaitable<AttachmentPrepared> prepare_attachment_task(apps::HelperLaunchSpec launch, std::string id,
    std::shared_ptr<platform::ChildCancel> cancel, std::chrono::milliseconds deadline);

}
