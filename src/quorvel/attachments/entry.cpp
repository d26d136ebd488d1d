#include "quorvel/attachments/entry.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/json/parse.hpp"

namespace quorvel {

namespace {

using Json = nlohmann::json;

std::unexpected<std::string> bad(std::string reason)
{
    return std::unexpected(std::move(reason));
}

// Reads a required or optional text member; `missing` tells what absence means.
std::optional<std::string> read_text(Json const& object, char const* key, std::string& out, bool required)
{
    auto it = object.find(key);
    if (it == object.end() || (!required && it->is_null()))
        return required ? std::optional<std::string>(fmt::format("\"{}\" is missing", key)) : std::nullopt;
    if (!it->is_string())
        return fmt::format("\"{}\" is not a string", key);
    out = it->get<std::string>();
    return std::nullopt;
}

}

std::string encode_entry(Entry const& entry)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = entry.id;
    object["name"] = entry.name;
    object["extension"] = entry.extension;
    object["kind"] = entry.kind;
    object["bytes"] = entry.bytes;
    object["sha256"] = entry.sha256;
    object["mode"] = entry.mode;
    object["session_id"] = entry.session_id;
    if (entry.source_path)
        object["source_path"] = *entry.source_path;
    if (entry.modified)
        object["modified"] = *entry.modified;
    object["created_ms"] = entry.created_ms;
    // The library writes whole floats as "12.0" and others in their shortest round-trip form.
    return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Entry, std::string> parse_entry(std::string_view text)
{
    auto parsed = json::parse(text, { .duplicate_keys = json::DuplicateKeys::Reject });
    if (!parsed)
        return bad(std::move(parsed.error()));
    Json const& object = *parsed;
    if (!object.is_object())
        return bad("not an object");

    Entry entry;
    struct TextField {
        char const* key;
        std::string* out;
    };
    TextField const required[] = {
        { "id", &entry.id },
        { "name", &entry.name },
        { "extension", &entry.extension },
        { "kind", &entry.kind },
        { "sha256", &entry.sha256 },
        { "mode", &entry.mode },
        { "session_id", &entry.session_id },
    };
    for (auto const& field : required) {
        if (auto problem = read_text(object, field.key, *field.out, true))
            return bad(std::move(*problem));
    }

    auto bytes = object.find("bytes");
    if (bytes == object.end())
        return bad("\"bytes\" is missing");
    // Only integers: the parser keeps non-negative whole numbers without a fraction or exponent unsigned.
    if (!bytes->is_number_unsigned())
        return bad("\"bytes\" is not an unsigned integer");
    entry.bytes = bytes->get<std::uint64_t>();

    std::string source_path;
    if (auto problem = read_text(object, "source_path", source_path, false))
        return bad(std::move(*problem));
    if (auto it = object.find("source_path"); it != object.end() && !it->is_null())
        entry.source_path = std::move(source_path);

    if (auto it = object.find("modified"); it != object.end() && !it->is_null()) {
        if (!it->is_number())
            return bad("\"modified\" is not a number");
        entry.modified = it->get<double>();
    }
    if (auto it = object.find("created_ms"); it != object.end()) {
        if (!it->is_number())
            return bad("\"created_ms\" is not a number");
        entry.created_ms = it->get<double>();
    }
    return entry;
}

}
