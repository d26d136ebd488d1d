#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::json {

enum class DuplicateKeys {
    LastWins,
    Reject,
};

// The JSON library skips a leading UTF-8 byte-order mark without a word. Text that must be JSON and nothing else
// (API answers, the stored device record, a token's payload) refuses it.
enum class ByteOrderMark {
    Skipped,
    Refused,
};

struct ParseOptions {
    // Deeper documents are refused: encoding and freeing them recurse, and nothing we read nests this far.
    std::size_t max_depth = 256;
    DuplicateKeys duplicate_keys = DuplicateKeys::LastWins;
    ByteOrderMark byte_order_mark = ByteOrderMark::Skipped;
};

// Parses one JSON document (white space allowed around it, nothing else after it). Strings must be valid
// UTF-8. Never throws: the error is a short English reason.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse(std::string_view text, ParseOptions options = {});

// The same value with object keys in ascending byte order, as an ordered object.
nlohmann::ordered_json to_ordered(nlohmann::json const& value);
// Keeps the given object order.
nlohmann::json to_sorted(nlohmann::ordered_json const& value);

// Compact text of a value, with invalid UTF-8 replaced rather than thrown on.
std::string dump(nlohmann::ordered_json const& value);
std::string dump(nlohmann::json const& value);

}
