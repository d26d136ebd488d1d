#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 for the whole app: one strict decoder, so no two readers of outside text accept different forms.

namespace quorvel {

enum class Base64Form {
    // "+/" with "=" padding to a whole group of four.
    Standard,
    // "-_" without padding (tokens).
    UrlUnpadded,
};

// Standard form, padded.
std::string base64_encode(std::string_view bytes);

// The bytes of `text`, or none when it is not exactly the canonical `form`: no white space, no other
// alphabet, padding only where the form has it, and zero bits after the last byte.
std::optional<std::string> base64_decode(std::string_view text, Base64Form form = Base64Form::Standard);

}
