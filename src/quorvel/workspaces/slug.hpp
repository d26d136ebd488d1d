#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The two Unicode questions a folder slug asks; the platform layer answers them from its tables.
class UnicodeCharacters {
public:
    virtual ~UnicodeCharacters() = default;
    // The Alphabetic property, or general category Nd, Nl or No.
    virtual bool is_alphanumeric(char32_t c) const = 0;
    // The full lowercase mapping of one character without context (U+0130 gives "i\u0307"), as UTF-8.
    virtual void append_lowercase(char32_t c, std::string& out) const = 0;
};

inline constexpr std::size_t MAX_SLUG_LENGTH = 48;
inline constexpr char const* UNTITLED_SLUG = "untitled-session";

// The folder name `workspace_create` makes of a name: alphanumerics lowercased, every run of other characters
// one "-", at most 48 characters, never a leading, trailing or doubled "-"; "untitled-session" when empty.
std::string project_folder_slug(std::string_view name, UnicodeCharacters const& characters);

}
