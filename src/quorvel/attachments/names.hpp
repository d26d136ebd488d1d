#pragma once

#include <string>
#include <string_view>

namespace quorvel {

inline constexpr char const* FALLBACK_ATTACHMENT_NAME = "attachment";
inline constexpr std::size_t MAX_ATTACHMENT_NAME_CHARACTERS = 200;

// A file's display name: the text after the last '/' or '\', without control characters, at most 200
// characters, trimmed; empty, "." and ".." become "attachment". Each maximal invalid UTF-8 subsequence reads as one U+FFFD.
std::string sanitize_attachment_name(std::string_view name);

// The text after the last '.' with ASCII letters lowered; empty when there is no '.' or the only one leads.
std::string attachment_extension(std::string_view display_name);

}
