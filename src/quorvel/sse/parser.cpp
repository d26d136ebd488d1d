#include "quorvel/sse/parser.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#    include <emmintrin.h>
#endif

#include "quorvel/text/utf8.hpp"

namespace quorvel::sse {

namespace {

// Length of the leading run of ASCII bytes: event data is nearly all ASCII JSON, so this scan is the hot path.
std::size_t ascii_run(char const* data, std::size_t size)
{
    std::size_t at = 0;
#if defined(__SSE2__)
    while (at + 64 <= size) {
        auto const* block = reinterpret_cast<__m128i const*>(data + at);
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
            _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
        if (_mm_movemask_epi8(any))
            break;
        at += 64;
    }
#endif
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        if (word & 0x8080808080808080ull)
            break;
        at += 8;
    }
    while (at < size && static_cast<unsigned char>(data[at]) < 0x80)
        ++at;
    return at;
}

}

void append_utf8_lossy(std::string& out, std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // ASCII runs are copied whole; only the other bytes are decoded.
        std::size_t run = at + ascii_run(bytes.data() + at, bytes.size() - at);
        out.append(bytes.data() + at, run - at);
        at = run;
        if (at == bytes.size())
            break;
        std::size_t length = 0;
        if (text::decode_utf8(bytes, at, length)) {
            out.append(bytes.data() + at, length);
            at += length;
        } else {
            out += "\xEF\xBF\xBD";
            at += text::invalid_utf8_length(bytes, at);
        }
    }
}

std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    append_utf8_lossy(out, bytes);
    return out;
}

Line split_line(std::string_view line)
{
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return { line, {} };
    auto value = line.substr(colon + 1);
    if (value.starts_with(' '))
        value.remove_prefix(1);
    return { line.substr(0, colon), value };
}

Parser::Status Parser::feed(std::string_view piece, std::vector<SseFrame>& frames)
{
    if (m_buffer.size() + piece.size() > BUFFER_LIMIT)
        return Status::TooLarge;
    if (!m_buffer.empty()) {
        // Finish the carried-over line alone; the rest of the piece is parsed in place, not copied.
        auto const* newline = static_cast<char const*>(std::memchr(piece.data(), '\n', piece.size()));
        if (!newline) {
            m_buffer.append(piece);
            return Status::Ok;
        }
        auto length = static_cast<std::size_t>(newline - piece.data());
        m_buffer.append(piece.data(), length);
        piece.remove_prefix(length + 1);
        std::string_view line = m_buffer;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto status = handle_line(line, frames);
        m_buffer.clear();
        if (status != Status::Ok)
            return status;
    }
    auto status = take_lines(piece, frames);
    if (status == Status::Ok)
        m_buffer.assign(piece);
    return status;
}

Parser::Status Parser::take_lines(std::string_view& input, std::vector<SseFrame>& frames)
{
    while (true) {
        auto const* newline = static_cast<char const*>(std::memchr(input.data(), '\n', input.size()));
        if (!newline)
            return Status::Ok;
        auto length = static_cast<std::size_t>(newline - input.data());
        auto line = input.substr(0, length);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        input.remove_prefix(length + 1);
        if (auto status = handle_line(line, frames); status != Status::Ok)
            return status;
    }
}

Parser::Status Parser::handle_line(std::string_view raw, std::vector<SseFrame>& frames)
{
    if (raw.empty()) {
        if (m_has_data) {
            frames.push_back(SseFrame { m_last_id, m_event.value_or("message"), std::move(m_data) });
            m_data.clear();
            m_has_data = false;
        }
        m_event.reset();
        return Status::Ok;
    }
    if (raw.front() == ':')
        return Status::Ok;
    auto [field, value] = split_line(raw);
    if (field == "data") {
        if (m_has_data)
            m_data += '\n';
        m_has_data = true;
        append_utf8_lossy(m_data, value);
        // An event may span many lines, but an endless one would otherwise grow without bound.
        if (m_data.size() > EVENT_LIMIT)
            return Status::EventTooLarge;
    } else if (field == "event") {
        m_event.emplace();
        append_utf8_lossy(*m_event, value);
    } else if (field == "id") {
        if (value.find('\0') == std::string_view::npos) {
            if (!m_last_id)
                m_last_id.emplace();
            m_last_id->clear();
            append_utf8_lossy(*m_last_id, value);
        }
    }
    return Status::Ok;
}

}
