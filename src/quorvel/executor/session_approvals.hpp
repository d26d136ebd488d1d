#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// "session-approvals.json": the chat sessions the artist approved as a whole, sent to every helper start.
// One writer: the running supervisor.

namespace quorvel {

using SessionIds = std::set<std::string>;

// Tens of thousands of approvals fit; a larger file is damaged or planted and counts as unreadable.
inline constexpr std::size_t MAX_SESSION_APPROVALS_FILE_SIZE = 8 * 1024 * 1024;

// The ids in the file, ascending; empty for a missing or unreadable file (not a regular file, over
// MAX_SESSION_APPROVALS_FILE_SIZE) or anything but a JSON array of texts (white space around it allowed, a
// byte-order mark not). Never fails, logs nothing.
SessionIds load_session_approvals(std::optional<std::filesystem::path> const& path);

// The text kept for a chat session allowed while the helper served `workspace_id` for `user_id`: the compact JSON
// array [user, workspace, session]. The helper honours only the texts made for its own account and folder, so an
// allowance never crosses folders; a bare session id (written by older builds) names no folder and is not honoured.
std::string folder_session_approval(
    std::string_view user_id, std::string_view workspace_id, std::string_view session_id);

// The file's compact form: ["a","b"], no blanks, no line end.
std::string encode_session_approvals(SessionIds const& ids);

// Adds the id and writes the whole set when it was new (temporary sibling, then a rename over the file). A failure
// is logged as a warning without its cause; nothing is retried.
void save_session_approval(std::optional<std::filesystem::path> const& path, std::string_view session_id);

}
