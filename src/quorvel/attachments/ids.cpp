#include "quorvel/attachments/ids.hpp"

#include "quorvel/workspaces/folders.hpp"

namespace quorvel {

namespace {

constexpr std::size_t HYPHENATED_LENGTH = 36;

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_hyphen_position(std::size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::optional<std::string> from_hyphenated(std::string_view text)
{
    if (text.size() != HYPHENATED_LENGTH)
        return std::nullopt;
    std::string out;
    out.reserve(HYPHENATED_LENGTH);
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = is_hyphen_position(i) ? text[i] == '-' : is_hex(text[i]);
        if (!ok)
            return std::nullopt;
        out.push_back(lower(text[i]));
    }
    return out;
}

std::optional<std::string> from_simple(std::string_view text)
{
    if (text.size() != 32)
        return std::nullopt;
    std::string out;
    out.reserve(HYPHENATED_LENGTH);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_hex(text[i]))
            return std::nullopt;
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out.push_back('-');
        out.push_back(lower(text[i]));
    }
    return out;
}

}

std::optional<std::string> canonical_uuid(std::string_view text)
{
    constexpr std::string_view URN = "urn:uuid:";
    if (text.size() == HYPHENATED_LENGTH + 2 && text.front() == '{' && text.back() == '}')
        return from_hyphenated(text.substr(1, HYPHENATED_LENGTH));
    if (text.starts_with(URN))
        return from_hyphenated(text.substr(URN.size()));
    if (text.size() == 32)
        return from_simple(text);
    return from_hyphenated(text);
}

bool is_attachment_id(std::string_view text)
{
    auto canonical = canonical_uuid(text);
    return canonical && *canonical == text;
}

Result<void> ensure_session_id(std::string_view text)
{
    if (!canonical_uuid(text))
        return fail(ErrorKind::Validation, "Unknown session.");
    return {};
}

std::string new_attachment_id()
{
    return new_workspace_id();
}

}
