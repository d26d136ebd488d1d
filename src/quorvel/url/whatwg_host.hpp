#pragma once

#include <optional>
#include <string>
#include <string_view>

// Internal to the URL parser: host parsing and the text helpers it shares with whatwg_url.cpp.
namespace quorvel::url::detail {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

enum class HostKind {
    Special, // http, https, ws, wss, ftp, file: domains go through IDNA, IPv4 is recognised
    Opaque,  // any other scheme: the host is only checked and percent-encoded
};

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD, as browsers decode URL bytes.
std::u32string decode_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);
void append_percent_encoded_byte(std::string& out, unsigned char byte);

// Returns the serialized host (IPv6 in brackets), or nullopt when the input is not a valid host of that kind.
std::optional<std::string> parse_host(std::u32string_view input, HostKind kind);

}
