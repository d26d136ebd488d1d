#include "quorvel/workspaces/slug.hpp"

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

void drop_trailing_hyphens(std::string& slug)
{
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
}

}

std::string project_folder_slug(std::string_view name, UnicodeCharacters const& characters)
{
    auto trimmed = text::trim(name, text::is_white_space);
    std::string slug;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < trimmed.size(); offset += length) {
        auto c = text::decode_utf8(trimmed, offset, length);
        if (!c) {
            // Arguments are valid UTF-8; a stray byte is a separator like any symbol.
            length = 1;
        }
        if (c && characters.is_alphanumeric(*c)) {
            characters.append_lowercase(*c, slug);
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
    }
    drop_trailing_hyphens(slug);

    // Cut after 48 scalar values, never inside a UTF-8 sequence.
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < slug.size(); offset += length) {
        if (count == MAX_SLUG_LENGTH) {
            slug.resize(offset);
            break;
        }
        if (!text::decode_utf8(slug, offset, length))
            length = 1;
        ++count;
    }
    drop_trailing_hyphens(slug);
    return slug.empty() ? std::string(UNTITLED_SLUG) : slug;
}

}
