#pragma once

#include "quorvel/workspaces/slug.hpp"

namespace quorvel::platform {

// Unicode character properties and case mappings from ICU's tables, in the root locale (no Turkic rules).
class IcuCharacters final : public UnicodeCharacters {
public:
    bool is_alphanumeric(char32_t c) const override;
    void append_lowercase(char32_t c, std::string& out) const override;
};

// One shared instance; stateless and safe from any thread.
UnicodeCharacters const& unicode_characters();

}
