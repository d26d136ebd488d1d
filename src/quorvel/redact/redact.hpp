#pragma once

#include <string>
#include <string_view>

// Secrets out of helper output before anything stores or shows it.

namespace quorvel {

// Applies the four redaction rules in order (JSON web tokens; the value after a credential key; the value after
// "bearer"; runs of 40 or more word characters or '-'), each to the result of the one before. Text that is not
// valid UTF-8 has each maximal ill-formed subsequence replaced by one U+FFFD first, so nothing escapes the rules. Safe from any thread.
std::string redact_secrets(std::string_view text);

}
