#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Everything the supervised helper writes to its standard output: control lines ("QUORVEL_CONTROL " and one
// compact JSON event) and plain log lines. Lines are whole and never interleave between threads.

namespace quorvel::helper {

inline constexpr std::string_view CONTROL_PREFIX = "QUORVEL_CONTROL ";

// Longest log line written; the rest is cut so one noisy application cannot flood the app's log.
inline constexpr std::size_t MAX_LOG_LINE = 4096;

// The control line of an event: the prefix, the event with its keys in ascending order, no line end.
std::string control_line(nlohmann::json const& event);

class ControlWriter {
public:
    explicit ControlWriter(std::FILE* out)
        : m_out(out)
    {
    }

    // `fields` is an object; "event" is added to it. Its free-text fields ("detail", "message") pass the log's
    // redaction; the others are data the app reads as they are (a script's source must match its SHA-256).
    void emit(std::string_view event, nlohmann::json fields = nlohmann::json::object());
    // One log line, secrets removed, line breaks folded, cut at MAX_LOG_LINE.
    void log(std::string_view text);

private:
    void write_line(std::string const& line);

    std::FILE* m_out;
    std::mutex m_mutex;
};

}
