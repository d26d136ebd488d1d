#include "quorvel/executor/helper_log.hpp"

#include <string>

#include "quorvel/redact/redact.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

void record_log_line(HelperLog& log, std::string_view stream, std::string_view text)
{
    LogLine line { .at_ms = now_ms(), .stream = std::string(stream), .text = redact_secrets(text) };
    auto lines = log.lock();
    while (lines->size() >= HELPER_LOG_CAPACITY)
        lines->pop_front();
    lines->push_back(std::move(line));
}

}
