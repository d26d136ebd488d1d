#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::text {

// Decodes the code point starting at `offset`; nullopt for an ill-formed sequence (overlong forms,
// surrogates and values past U+10FFFF included). `length` receives the sequence's byte count.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t offset, std::size_t& length);

bool is_valid_utf8(std::string_view text);

// Bytes that one U+FFFD stands for when the sequence at `offset` is ill-formed: the longest start of a
// well-formed sequence (at least one byte), so "E2 82 41" loses "E2 82" and keeps "A".
std::size_t invalid_utf8_length(std::string_view text, std::size_t offset);

// White space in the Unicode sense (the White_Space property).
constexpr bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The value of a hexadecimal digit of either case, or -1 for anything else.
constexpr int hex_digit_value(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Unicode scalar values in valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// The text without leading and trailing code points for which `is_space` holds. Valid UTF-8 expected.
template<typename Predicate>
std::string_view trim(std::string_view text, Predicate is_space)
{
    std::size_t start = 0;
    std::size_t length = 0;
    while (start < text.size()) {
        auto c = decode_utf8(text, start, length);
        if (!c || !is_space(*c))
            break;
        start += length;
    }
    std::size_t end = start;
    for (std::size_t offset = start; offset < text.size(); offset += length) {
        auto c = decode_utf8(text, offset, length);
        if (!c) {
            length = 1;
            end = offset + 1;
            continue;
        }
        if (!is_space(*c))
            end = offset + length;
    }
    return text.substr(start, end - start);
}

}
