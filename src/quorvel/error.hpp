#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/json/codec.hpp"

namespace quorvel {

// Numbered as the web interface knows them; the order is part of the wire contract.
enum class ErrorKind : std::uint8_t {
    Network = 0,
    Unauthorized = 1,
    SessionExpired = 2,
    NotFound = 3,
    Conflict = 4,
    Validation = 5,
    RateLimited = 6,
    Http = 7,
    Storage = 8,
    Executor = 9,
    Internal = 10,
};

// The JSON word ("session_expired").
std::string_view error_kind_word(ErrorKind kind);
// The name written in log lines ("SessionExpired").
std::string_view error_kind_log_name(ErrorKind kind);
std::optional<ErrorKind> error_kind_from_word(std::string_view word);

// The error of every command that can fail: a kind the web interface acts on and a sentence for the artist.
struct QuorvelError {
    ErrorKind kind { ErrorKind::Internal };
    std::string message;
    std::optional<std::uint16_t> status;
    std::optional<std::string> code;
    std::vector<std::string> details;

    QuorvelError() = default;
    QuorvelError(ErrorKind error_kind, std::string error_message)
        : kind(error_kind)
        , message(std::move(error_message))
    {
    }

    bool operator==(QuorvelError const&) const = default;
};

template<typename T>
using Result = std::expected<T, QuorvelError>;

[[nodiscard]] inline std::unexpected<QuorvelError> fail(ErrorKind kind, std::string message)
{
    return std::unexpected(QuorvelError { kind, std::move(message) });
}

// All five keys, always; the text reaches the page with its keys in ascending byte order.
json::OrderedJson encode(QuorvelError const& error);
json::DecodeError decode(json::Json const& json, QuorvelError& out);
json::OrderedJson encode(ErrorKind kind);
json::DecodeError decode(json::Json const& json, ErrorKind& out);

}

template<>
struct fmt::formatter<quorvel::ErrorKind> : fmt::formatter<std::string_view> {
    template<typename Context>
    auto format(quorvel::ErrorKind kind, Context& context) const
    {
        return fmt::formatter<std::string_view>::format(quorvel::error_kind_log_name(kind), context);
    }
};
