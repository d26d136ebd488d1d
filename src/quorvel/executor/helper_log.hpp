#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

#include "generated/types.hpp"
#include "quorvel/guarded.hpp"

// The helper log: the last lines the supervised helper printed, already redacted.

namespace quorvel {

using HelperLog = Guarded<std::deque<LogLine>>;

inline constexpr std::size_t HELPER_LOG_CAPACITY = 500;
inline constexpr std::string_view STREAM_STDOUT = "stdout";
inline constexpr std::string_view STREAM_STDERR = "stderr";
inline constexpr std::string_view STREAM_SUPERVISOR = "supervisor";

// Redacts `text` and appends it with the current time, dropping the oldest line past the capacity. The lock is
// taken only for the append.
void record_log_line(HelperLog& log, std::string_view stream, std::string_view text);

}
