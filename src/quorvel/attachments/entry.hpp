#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr std::string_view MODE_COPY = "copy";
inline constexpr std::string_view MODE_REFERENCE = "reference";

// One attachment as its entry file keeps it. Fields in the order of the file's keys.
struct Entry {
    std::string id;
    std::string name;
    std::string extension;
    std::string kind;
    std::uint64_t bytes {};
    std::string sha256;
    // "copy" or "reference"; kept as read.
    std::string mode;
    std::string session_id;
    // For "reference": where the file lies, and its modification time in whole seconds since 1970.
    std::optional<std::string> source_path {};
    std::optional<double> modified {};
    double created_ms {};

    bool operator==(Entry const&) const = default;
};

// Pretty JSON, two-space indentation, keys in field order, absent optionals left out, no final line break.
std::string encode_entry(Entry const& entry);

// The strict reading of an entry file: one object, no key twice, the required keys present with their types,
// unknown keys skipped. The error is a short reason for tests and logs, never shown to the artist.
[[nodiscard]] std::expected<Entry, std::string> parse_entry(std::string_view text);

}
