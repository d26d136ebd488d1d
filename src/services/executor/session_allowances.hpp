#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "quorvel/executor/session_approvals.hpp"

// The chat sessions the artist allowed as a whole, as the supervisor carries them: read at every start for the
// allow_sessions line, and saved when the running helper reports a new one. Every access to the file goes through
// one strand of the blocking pool, in order, so a save made just before a stop is in the file when the next start
// reads it.

namespace quorvel {

// The ids kept in the file; read on the file's strand, awaited.
asio::awaitable<SessionIds> load_allowed_sessions(std::optional<std::filesystem::path> path);

// Keeps the chat session allowed while the helper served `workspace_id` for `user_id`, as that folder's allowance.
// Queued on the file's strand; returns at once.
void remember_allowed_session(std::optional<std::filesystem::path> path, std::string_view user_id,
    std::string_view workspace_id, std::string_view session_id);

// The standard-input line that hands the helper the allowed sessions, compact with keys in ascending order (no line
// end).
std::string allow_sessions_line(std::vector<std::string> const& session_ids);

}
