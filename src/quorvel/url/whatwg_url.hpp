#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

// A parsed absolute URL. Every field holds its serialized form, so href() can rebuild the URL after a caller edits one.
struct Url {
    std::string scheme;   // lower case, no ':'
    std::string username; // percent-encoded as serialized
    std::string password;
    std::optional<std::string> host;   // domain lower case / punycode, IPv4 dotted, IPv6 in brackets; nullopt = no host
    std::optional<std::uint16_t> port; // nullopt when absent or the scheme's default
    std::string path;                  // "/a/b" for hierarchical URLs, the opaque text otherwise
    bool opaque_path = false;
    std::optional<std::string> query;    // without '?'; "" for a bare '?'
    std::optional<std::string> fragment; // without '#'; "" for a bare '#'

    bool is_special() const; // http, https, ws, wss, ftp, file
    std::string href() const;
};

// Parses an absolute URL with no base; nullopt on failure. Never throws, and accepts any bytes: invalid UTF-8 is
// decoded to U+FFFD first.
[[nodiscard]] std::optional<Url> parse(std::string_view input);

// The port a special scheme implies, which parse() leaves out of Url::port.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

}
