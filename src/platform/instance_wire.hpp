#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The bytes of a hand-over between a later start and the primary, on a Unix socket: the start sends
// "<request> <nonce>\n"; the primary answers "ok <proof>\n" (a keyed hash of that line under its token) or
// "no-token <reason>\n" when it could not put its token in place; the start, once the proof checked out, sends
// "go\n", and only then does the primary act. Every exchange has one deadline, however the peer paces its bytes.

namespace quorvel::platform::instance {

inline constexpr std::string_view ACTIVATE_REQUEST = "activate";
inline constexpr std::string_view QUICK_PANE_REQUEST = "quick-pane";
inline constexpr std::string_view TAKEN_REPLY = "ok";
// The primary's answer when it could not put its token in place: it cannot prove itself, so the start need not wait.
inline constexpr std::string_view NO_TOKEN_REPLY = "no-token";
// The start's last line, sent only once the proof checked out: the primary acts on this, never on the request alone,
// so a start that cannot check the proof never makes it act.
inline constexpr std::string_view GO_LINE = "go\n";
inline constexpr std::size_t NONCE_BYTES = 16;
// Longer than any message of the protocol.
inline constexpr std::size_t MAX_LINE = 256;

using Clock = std::chrono::steady_clock;

// The system's text for errno.
std::string errno_text();

// A Unix socket address with its length: a path, or an abstract name (no file, gone with its process).
struct SocketAddress {
    sockaddr_un address {};
    socklen_t length {};
};

// The address of a socket file; an error when the path does not fit.
std::expected<SocketAddress, std::string> path_address(std::filesystem::path const& path);
// An abstract name (no file): `name` after a zero byte.
SocketAddress abstract_address(std::string_view name);

int milliseconds_until(Clock::time_point deadline);
// Whether `fd` became ready for `events` before `deadline`.
bool wait_ready(int fd, short events, Clock::time_point deadline);
// On a non-blocking socket: all of `data` by `deadline`, whatever pace the peer reads at.
bool write_all(int fd, std::string_view data, Clock::time_point deadline);
// Reads one short line (the protocol's messages are a few bytes) on a non-blocking socket; empty on error, end,
// or when the whole line has not come by `deadline`: a peer that sends a byte now and then cannot stretch it.
std::string read_line(int fd, Clock::time_point deadline);

// `bytes` random bytes as lowercase hex.
std::string random_hex(std::size_t bytes);
// The primary's answer to one request: a keyed hash of the request line (which carries the asker's random
// nonce) under the token only the primary and this user's data folder know.
std::string proof_of(std::string_view token, std::string_view request_line);
// A hand-over request's nonce exactly as a start sends it: NONCE_BYTES in lowercase hex.
bool is_request_nonce(std::string_view nonce);

}
