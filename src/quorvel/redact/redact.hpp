#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Secrets out of helper output before anything stores or shows it.

namespace quorvel {

// Applies the four redaction rules in order (JSON web tokens; the value after a credential key; the value after
// "bearer"; runs of 40 or more word characters or '-'), each to the result of the one before. Text that is not
// valid UTF-8 has each maximal ill-formed subsequence replaced by one U+FFFD first, so nothing escapes the rules.
// Before the rules, every exact secret this process holds (see known_secrets.hpp) is replaced. Linear in the
// text's length. Safe from any thread.
std::string redact_secrets(std::string_view text);

// The first rule alone: every JSON web token (three runs of base64url characters joined by dots, the first
// beginning with "eyJ") replaced by "[redacted]". `examined`, when given, receives how many characters the scan
// looked at, which stays within a small multiple of the text's length whatever the text.
std::string redact_web_tokens(std::string_view text, std::size_t* examined = nullptr);

}
