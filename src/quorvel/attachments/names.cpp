#include "quorvel/attachments/names.hpp"

#include <vector>

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

bool is_control(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Code points of `text`, each maximal ill-formed subsequence read as one U+FFFD (as the stream parser reads).
std::vector<char32_t> decode_lossy(std::string_view text)
{
    std::vector<char32_t> points;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += length) {
        auto c = text::decode_utf8(text, offset, length);
        if (!c) {
            points.push_back(0xFFFD);
            length = text::invalid_utf8_length(text, offset);
            continue;
        }
        points.push_back(*c);
    }
    return points;
}

}

std::string sanitize_attachment_name(std::string_view name)
{
    auto separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos)
        name.remove_prefix(separator + 1);
    std::vector<char32_t> kept;
    for (char32_t c : decode_lossy(name)) {
        if (is_control(c))
            continue;
        if (kept.size() == MAX_ATTACHMENT_NAME_CHARACTERS)
            break;
        kept.push_back(c);
    }
    std::size_t start = 0;
    std::size_t end = kept.size();
    while (start < end && text::is_white_space(kept[start]))
        ++start;
    while (end > start && text::is_white_space(kept[end - 1]))
        --end;
    std::string result;
    for (std::size_t i = start; i < end; ++i)
        append_utf8(result, kept[i]);
    if (result.empty() || result == "." || result == "..")
        return FALLBACK_ATTACHMENT_NAME;
    return result;
}

std::string attachment_extension(std::string_view display_name)
{
    auto dot = display_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string extension { display_name.substr(dot + 1) };
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}
