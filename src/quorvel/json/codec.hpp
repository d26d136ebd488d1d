#pragma once

// Encoding and decoding of the command interface's value types. Decoders never throw: they answer
// a reason in the words the page's developer reads ("invalid type: number, expected a string").

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/json/parse.hpp"

namespace quorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
// Empty on success, the reason otherwise.
using DecodeError = std::optional<std::string>;

std::string_view type_name(Json const& value);

inline DecodeError wrong_type(Json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", type_name(value), expected);
}

// The container templates refer to each other, so each is declared before any is defined.
template<typename T>
OrderedJson encode(std::optional<T> const& value);
template<typename T>
OrderedJson encode(std::vector<T> const& values);
template<typename T>
DecodeError decode(Json const& json, std::optional<T>& out);
template<typename T>
DecodeError decode(Json const& json, std::vector<T>& out);

// Encoding.
inline OrderedJson encode(std::string const& value) { return value; }
inline OrderedJson encode(bool value) { return value; }
inline OrderedJson encode(std::uint16_t value) { return value; }
inline OrderedJson encode(std::uint32_t value) { return value; }
inline OrderedJson encode(double value) { return value; }
inline OrderedJson encode(Json const& value) { return to_ordered(value); }
inline OrderedJson encode(std::map<std::string, std::string> const& value)
{
    OrderedJson object = OrderedJson::object();
    for (auto const& [key, text] : value)
        object[key] = text;
    return object;
}
template<typename T>
OrderedJson encode(std::optional<T> const& value)
{
    return value ? encode(*value) : OrderedJson(nullptr);
}
template<typename T>
OrderedJson encode(std::vector<T> const& values)
{
    OrderedJson array = OrderedJson::array();
    for (auto const& value : values)
        array.push_back(encode(value));
    return array;
}

// Decoding.
inline DecodeError decode(Json const& json, std::string& out)
{
    if (!json.is_string())
        return wrong_type(json, "a string");
    out = json.get_ref<std::string const&>();
    return std::nullopt;
}
inline DecodeError decode(Json const& json, bool& out)
{
    if (!json.is_boolean())
        return wrong_type(json, "a boolean");
    out = json.get<bool>();
    return std::nullopt;
}
template<typename Unsigned>
DecodeError decode_unsigned(Json const& json, Unsigned& out, std::string_view expected)
{
    if (json.is_number_unsigned() && json.get<std::uint64_t>() <= std::numeric_limits<Unsigned>::max()) {
        out = static_cast<Unsigned>(json.get<std::uint64_t>());
        return std::nullopt;
    }
    return wrong_type(json, expected);
}
inline DecodeError decode(Json const& json, std::uint16_t& out) { return decode_unsigned(json, out, "a u16"); }
inline DecodeError decode(Json const& json, std::uint32_t& out) { return decode_unsigned(json, out, "a u32"); }
inline DecodeError decode(Json const& json, double& out)
{
    if (!json.is_number())
        return wrong_type(json, "a number");
    out = json.get<double>();
    return std::nullopt;
}
inline DecodeError decode(Json const& json, Json& out)
{
    out = json;
    return std::nullopt;
}
inline DecodeError decode(Json const& json, std::map<std::string, std::string>& out)
{
    if (!json.is_object())
        return wrong_type(json, "a map of strings");
    out.clear();
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!it.value().is_string())
            return fmt::format("key \"{}\": {}", it.key(), *wrong_type(it.value(), "a string"));
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return std::nullopt;
}
template<typename T>
DecodeError decode(Json const& json, std::optional<T>& out)
{
    if (json.is_null()) {
        out.reset();
        return std::nullopt;
    }
    T value {};
    if (auto error = decode(json, value))
        return error;
    out = std::move(value);
    return std::nullopt;
}
template<typename T>
DecodeError decode(Json const& json, std::vector<T>& out)
{
    if (!json.is_array())
        return wrong_type(json, "a sequence");
    out.clear();
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        T value {};
        if (auto error = decode(json[i], value))
            return fmt::format("[{}]: {}", i, *error);
        out.push_back(std::move(value));
    }
    return std::nullopt;
}

// Reads one field of an object for a generated decoder. A missing key is an error unless the field is
// optional, in which case `out` keeps the default it was given.
template<typename T>
DecodeError decode_field(Json const& object, char const* key, T& out, bool optional)
{
    auto it = object.find(key);
    if (it == object.end()) {
        if (optional)
            return std::nullopt;
        return fmt::format("missing field `{}`", key);
    }
    if (auto error = decode(*it, out))
        return fmt::format("field `{}`: {}", key, *error);
    return std::nullopt;
}

}
