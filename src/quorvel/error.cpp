#include "quorvel/error.hpp"

#include <array>

namespace quorvel {

namespace {

struct KindNames {
    std::string_view word;
    std::string_view log_name;
};

constexpr std::array<KindNames, 11> KIND_NAMES { {
    { "network", "Network" },
    { "unauthorized", "Unauthorized" },
    { "session_expired", "SessionExpired" },
    { "not_found", "NotFound" },
    { "conflict", "Conflict" },
    { "validation", "Validation" },
    { "rate_limited", "RateLimited" },
    { "http", "Http" },
    { "storage", "Storage" },
    { "executor", "Executor" },
    { "internal", "Internal" },
} };

}

std::string_view error_kind_word(ErrorKind kind)
{
    return KIND_NAMES.at(static_cast<std::size_t>(kind)).word;
}

std::string_view error_kind_log_name(ErrorKind kind)
{
    return KIND_NAMES.at(static_cast<std::size_t>(kind)).log_name;
}

std::optional<ErrorKind> error_kind_from_word(std::string_view word)
{
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i) {
        if (KIND_NAMES[i].word == word)
            return static_cast<ErrorKind>(i);
    }
    return std::nullopt;
}

json::OrderedJson encode(QuorvelError const& error)
{
    // Written in ascending byte order of the keys: the order the web interface has always received.
    json::OrderedJson json = json::OrderedJson::object();
    json["code"] = json::encode(error.code);
    json["details"] = json::encode(error.details);
    json["kind"] = encode(error.kind);
    json["message"] = error.message;
    json["status"] = json::encode(error.status);
    return json;
}

json::DecodeError decode(json::Json const& json, QuorvelError& out)
{
    if (!json.is_object())
        return json::wrong_type(json, "struct QuorvelError");
    QuorvelError value;
    if (auto error = json::decode_field(json, "kind", value.kind, false))
        return error;
    if (auto error = json::decode_field(json, "message", value.message, false))
        return error;
    if (auto error = json::decode_field(json, "status", value.status, true))
        return error;
    if (auto error = json::decode_field(json, "code", value.code, true))
        return error;
    if (auto error = json::decode_field(json, "details", value.details, true))
        return error;
    out = std::move(value);
    return std::nullopt;
}

json::OrderedJson encode(ErrorKind kind)
{
    return std::string(error_kind_word(kind));
}

json::DecodeError decode(json::Json const& json, ErrorKind& out)
{
    if (!json.is_string())
        return json::wrong_type(json, "a string");
    auto kind = error_kind_from_word(json.get_ref<std::string const&>());
    if (!kind)
        return fmt::format("unknown variant `{}`, expected one of the error kinds", json.get_ref<std::string const&>());
    out = *kind;
    return std::nullopt;
}

}
