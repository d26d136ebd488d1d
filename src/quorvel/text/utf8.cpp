#include "quorvel/text/utf8.hpp"

namespace quorvel::text {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t offset, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
    unsigned char lead = byte(0);
    char32_t value {};
    char32_t minimum {};
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        length = 1;
        return std::nullopt;
    }
    if (offset + length > text.size()) {
        length = 1;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            length = 1;
            return std::nullopt;
        }
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        length = 1;
        return std::nullopt;
    }
    return value;
}

std::size_t invalid_utf8_length(std::string_view text, std::size_t offset)
{
    auto lead = static_cast<unsigned char>(text[offset]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        lower = lead == 0xE0 ? 0xA0 : 0x80; // Overlong forms.
        upper = lead == 0xED ? 0x9F : 0xBF; // Surrogates.
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        lower = lead == 0xF0 ? 0x90 : 0x80; // Overlong forms.
        upper = lead == 0xF4 ? 0x8F : 0xBF; // Beyond U+10FFFF.
    }
    std::size_t length = 1;
    for (; needed > 0 && offset + length < text.size(); --needed, ++length) {
        auto continuation = static_cast<unsigned char>(text[offset + length]);
        if (continuation < lower || continuation > upper)
            break;
        lower = 0x80;
        upper = 0xBF;
    }
    return length;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += length) {
        if (!decode_utf8(text, offset, length))
            return false;
    }
    return true;
}

std::size_t count_scalars(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

}
