#include "quorvel/json/parse.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace quorvel::json {

namespace {

using Json = nlohmann::json;

// Builds the document itself so that it can refuse duplicate keys and excessive depth while reading,
// which the library's own builder cannot.
class StrictBuilder {
public:
    explicit StrictBuilder(ParseOptions options)
        : m_options(options)
    {
    }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, Json::string_t const&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t)
    {
        if (!open(Json::object()))
            return false;
        return true;
    }
    bool key(Json::string_t& key)
    {
        auto& object = *m_stack.back();
        if (m_options.duplicate_keys == DuplicateKeys::Reject && object.contains(key)) {
            m_error = fmt::format("duplicate key \"{}\"", key);
            return false;
        }
        m_key_slot = &object[key];
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error)
    {
        if (m_error.empty())
            m_error = error.what();
        return false;
    }

    Json take() { return std::move(m_root); }
    std::string const& error() const { return m_error; }

private:
    Json* place(Json value)
    {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        auto& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_key_slot = std::move(value);
        return m_key_slot;
    }
    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        if (m_stack.size() >= m_options.max_depth) {
            m_error = fmt::format("nesting deeper than {} levels", m_options.max_depth);
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    ParseOptions m_options;
    Json m_root;
    std::vector<Json*> m_stack;
    Json* m_key_slot { nullptr };
    std::string m_error;
};

// Strips the library's "[json.exception.parse_error.101] " prefix: the reason is what a person needs.
std::string plain_reason(std::string reason)
{
    if (reason.starts_with("[json.exception.")) {
        if (auto end = reason.find("] "); end != std::string::npos)
            reason.erase(0, end + 2);
    }
    return reason;
}

template<typename From, typename To>
To convert(From const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        To object = To::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            object[it.key()] = convert<From, To>(it.value());
        return object;
    }
    case nlohmann::json::value_t::array: {
        To array = To::array();
        for (auto const& item : value)
            array.push_back(convert<From, To>(item));
        return array;
    }
    case nlohmann::json::value_t::string:
        return To(value.template get_ref<std::string const&>());
    case nlohmann::json::value_t::boolean:
        return To(value.template get<bool>());
    case nlohmann::json::value_t::number_integer:
        return To(value.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return To(value.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return To(value.template get<double>());
    case nlohmann::json::value_t::binary:
        return To::binary(value.get_binary());
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        break;
    }
    return To(nullptr);
}

}

std::expected<nlohmann::json, std::string> parse(std::string_view text, ParseOptions options)
{
    if (options.byte_order_mark == ByteOrderMark::Refused && text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("the text starts with a byte-order mark");
    StrictBuilder builder { options };
    try {
        bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
        if (!ok)
            return std::unexpected(plain_reason(builder.error().empty() ? "invalid JSON" : builder.error()));
        return builder.take();
    } catch (std::exception const& error) {
        return std::unexpected(plain_reason(error.what()));
    }
}

nlohmann::ordered_json to_ordered(nlohmann::json const& value)
{
    return convert<nlohmann::json, nlohmann::ordered_json>(value);
}

nlohmann::json to_sorted(nlohmann::ordered_json const& value)
{
    return convert<nlohmann::ordered_json, nlohmann::json>(value);
}

namespace {

    // A text that needs no escaping (printable ASCII without quote or backslash) written in one piece: a preview
    // file's base64 runs to tens of megabytes, which the general writer grows a character at a time.
    std::optional<std::string> quoted_plain(std::string const& text)
    {
        for (char c : text) {
            if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
                return std::nullopt;
        }
        std::string out;
        out.reserve(text.size() + 2);
        out += '"';
        out += text;
        out += '"';
        return out;
    }

    template <class Value> std::string dump_value(Value const& value)
    {
        if (value.is_string()) {
            if (auto plain = quoted_plain(value.template get_ref<std::string const&>()))
                return std::move(*plain);
        }
        return value.dump(-1, ' ', false, Value::error_handler_t::replace);
    }

}

std::string dump(nlohmann::ordered_json const& value)
{
    return dump_value(value);
}

std::string dump(nlohmann::json const& value)
{
    return dump_value(value);
}

}
