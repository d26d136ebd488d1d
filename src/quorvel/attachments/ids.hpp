#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quorvel/error.hpp"

namespace quorvel {

// The lowercase hyphenated form of a UUID written as 36 hyphenated characters, 32 hex digits, the hyphenated
// form in braces or after "urn:uuid:" (hex digits in either case); none for anything else.
std::optional<std::string> canonical_uuid(std::string_view text);

// Attachment ids name files, so only the one canonical form is accepted: lowercase and hyphenated.
bool is_attachment_id(std::string_view text);

// validation "Unknown session." unless the text reads as a UUID in one of the usual forms.
[[nodiscard]] Result<void> ensure_session_id(std::string_view text);

// A new random version 4 UUID, lowercase and hyphenated.
std::string new_attachment_id();

}
