#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// The exact secrets this process holds (access and refresh tokens, the device credential), so that text from
// outside (helper output, the service's error messages) never passes them on, whatever their shape. The
// redaction rules catch secrets by pattern; a credential of another shape needs its exact text.

namespace quorvel {

// Secrets shorter than this are not remembered: hiding every occurrence of a short word would blank ordinary
// text, and real tokens and credentials are far longer.
inline constexpr std::size_t KNOWN_SECRET_MIN_LENGTH = 8;
// The most recent secrets kept; the oldest is forgotten first. Rotated tokens pile up over a long session,
// and each one costs a search of every line.
inline constexpr std::size_t KNOWN_SECRETS_LIMIT = 16;

// Remembers `secret` for the life of the process (up to the limit above). Safe from any thread.
void remember_secret(std::string_view secret);

// `text` with every occurrence of a remembered secret, as `hide_secret` finds them, replaced by "[redacted]".
// Safe from any thread.
std::string hide_known_secrets(std::string_view text);

// `text` with every occurrence of `secret` replaced by "[redacted]", also where it is percent-encoded in whole or
// in part (either case of hex; "+" for a blank, as a form writes it); unchanged for a secret shorter than
// KNOWN_SECRET_MIN_LENGTH.
std::string hide_secret(std::string text, std::string_view secret);

// The same for several secrets given by the caller, for text cut short afterwards (a secret cut in two would no
// longer be found).
template<typename... Secrets>
std::string hide_secrets(std::string_view text, Secrets const&... secrets)
{
    std::string hidden { text };
    ((hidden = hide_secret(std::move(hidden), secrets)), ...);
    return hidden;
}

}
