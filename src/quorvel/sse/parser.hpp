#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"

namespace quorvel::sse {

inline constexpr std::size_t BUFFER_LIMIT = 1'048'576;
// One event's data, joined: far above any real event (a tool frame with a large result), like an API answer's cap.
inline constexpr std::size_t EVENT_LIMIT = 32 * 1'048'576;

struct Line {
    std::string_view field;
    std::string_view value;
};

// Splits "field: value" at the first ':' and drops one space after it; a comment has an empty field.
Line split_line(std::string_view line);

// Reads server-sent events from pieces of a body. Lines end at a line feed (one carriage return before it is
// dropped); an empty line dispatches the collected data lines as one frame.
class Parser {
public:
    enum class Status {
        Ok,
        // More than BUFFER_LIMIT bytes of unfinished input.
        TooLarge,
        // One event's data grew past EVENT_LIMIT.
        EventTooLarge,
    };

    // Appends a piece and adds the frames of every completed event to `frames`, in order.
    [[nodiscard]] Status feed(std::string_view piece, std::vector<SseFrame>& frames);

private:
    Status take_lines(std::string_view& input, std::vector<SseFrame>& frames);
    Status handle_line(std::string_view line, std::vector<SseFrame>& frames);

    std::string m_buffer;
    std::string m_data;
    bool m_has_data { false };
    std::optional<std::string> m_event;
    std::optional<std::string> m_last_id;
};

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);
void append_utf8_lossy(std::string& out, std::string_view bytes);

}
