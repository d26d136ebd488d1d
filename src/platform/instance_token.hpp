#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

// The token file the primary leaves for later starts in the data folder it serves ("instance-token"): a random token
// only the primary and this user know, and the socket it answers on. A start checks the primary's proof against it.

namespace quorvel::platform::instance {

inline constexpr char const* TOKEN_NAME = "instance-token";
inline constexpr std::size_t TOKEN_BYTES = 32;

struct TokenFile {
    std::string token;
    std::filesystem::path socket_path;
};

// Read only when it is ours alone: a regular file (no link) owned by this user and closed to others, at most
// 4 KiB. Anything else proves nothing.
std::optional<TokenFile> read_token_file(std::filesystem::path const& path);

struct TokenWriteFailure {
    // For the log: what could not be done, with the system's reason.
    std::string message;
    // The system's reason alone ("Permission denied").
    std::string reason;
};

// Written whole (0600, temporary file and rename), in place of whatever is there: a link, a FIFO or a file is
// replaced without being followed or opened, an empty folder removed, one holding something set aside.
std::expected<void, TokenWriteFailure> write_token_file(std::filesystem::path const& path, TokenFile const& file);

}
