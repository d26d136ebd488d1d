#include "quorvel/apps/helper_answers.hpp"

#include <algorithm>
#include <initializer_list>

#include "quorvel/json/parse.hpp"
#include "quorvel/sse/parser.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel::apps {

namespace {

using Json = nlohmann::json;

struct Field {
    char const* name;
    // Must be present in the array form (it may still be null when the type allows it).
    bool in_array;
};

std::string_view trim_line(std::string_view line)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!line.empty() && is_space(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && is_space(line.back()))
        line.remove_suffix(1);
    return line;
}

std::optional<Json> parse_line(std::string_view line)
{
    auto parsed = json::parse(trim_line(line), json::ParseOptions { .duplicate_keys = json::DuplicateKeys::Reject });
    if (!parsed)
        return std::nullopt;
    return std::move(*parsed);
}

// The record as an object of its declared keys only: the array form mapped onto the field names, optional keys that
// are null dropped (so they take their defaults). None when the shape is wrong.
std::optional<Json> record_object(Json const& value, std::initializer_list<Field> fields, std::initializer_list<char const*> optional)
{
    Json object = Json::object();
    if (value.is_object()) {
        for (auto const& field : fields) {
            if (auto it = value.find(field.name); it != value.end())
                object[field.name] = *it;
        }
    } else if (value.is_array()) {
        if (value.size() > fields.size())
            return std::nullopt;
        std::size_t index = 0;
        for (auto const& field : fields) {
            if (index < value.size())
                object[field.name] = value[index];
            else if (field.in_array)
                return std::nullopt;
            ++index;
        }
    } else {
        return std::nullopt;
    }
    for (auto const* name : optional) {
        if (auto it = object.find(name); it != object.end() && it->is_null())
            object.erase(it);
    }
    return object;
}

template<typename T>
std::optional<T> decoded(Json const& object)
{
    T value {};
    using json::decode;
    if (decode(object, value))
        return std::nullopt;
    return value;
}

std::optional<AppInstall> read_install(Json const& value)
{
    auto object = record_object(value,
        { { "version", true }, { "executable", true }, { "location", true }, { "source", true }, { "supported", false } },
        { "version", "supported" });
    if (!object)
        return std::nullopt;
    AppInstall install;
    if (decode(*object, install))
        return std::nullopt;
    return install;
}

std::optional<std::vector<AppInstall>> read_installs(Json const& value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<AppInstall> installs;
    for (auto const& entry : value) {
        auto install = read_install(entry);
        if (!install)
            return std::nullopt;
        installs.push_back(std::move(*install));
    }
    return installs;
}

std::optional<ListedApp> read_listed_app(Json const& value)
{
    auto object = record_object(value,
        { { "id", true }, { "name", false }, { "vendor", false }, { "installs", false }, { "chosen", false },
            { "searched", false }, { "off", false } },
        { "name", "vendor", "installs", "chosen", "searched", "off" });
    if (!object)
        return std::nullopt;
    ListedApp app;
    if (json::decode_field(*object, "id", app.id, false) || json::decode_field(*object, "name", app.name, true)
        || json::decode_field(*object, "vendor", app.vendor, true)
        || json::decode_field(*object, "chosen", app.chosen, true)
        || json::decode_field(*object, "searched", app.searched, true)
        || json::decode_field(*object, "off", app.off, true))
        return std::nullopt;
    if (auto it = object->find("installs"); it != object->end()) {
        auto installs = read_installs(*it);
        if (!installs)
            return std::nullopt;
        app.installs = std::move(*installs);
    }
    return app;
}

}

bool is_supported_app(std::string_view id)
{
    return std::any_of(SUPPORTED_APPS.begin(), SUPPORTED_APPS.end(), [&](auto const& app) { return app.id == id; });
}

Result<void> ensure_supported_app(std::string_view id)
{
    if (!is_supported_app(id))
        return fail(ErrorKind::Validation, "Unknown application.");
    return {};
}

std::optional<std::vector<ListedApp>> read_listing(std::string_view line)
{
    auto value = parse_line(line);
    if (!value)
        return std::nullopt;
    Json const* apps = nullptr;
    if (value->is_object()) {
        auto it = value->find("apps");
        if (it == value->end())
            return std::nullopt;
        apps = &*it;
    } else if (value->is_array() && value->size() == 1) {
        apps = &(*value)[0];
    } else {
        return std::nullopt;
    }
    if (!apps->is_array())
        return std::nullopt;
    std::vector<ListedApp> listing;
    for (auto const& entry : *apps) {
        auto app = read_listed_app(entry);
        if (!app)
            return std::nullopt;
        listing.push_back(std::move(*app));
    }
    return listing;
}

std::optional<AppCheck> read_app_check(std::string_view line)
{
    auto value = parse_line(line);
    if (!value)
        return std::nullopt;
    auto object = record_object(*value, { { "ok", true }, { "id", true }, { "install", false }, { "reason", false } },
        { "install", "reason" });
    if (!object)
        return std::nullopt;
    AppCheck check;
    if (json::decode_field(*object, "ok", check.ok, false) || json::decode_field(*object, "id", check.id, false)
        || json::decode_field(*object, "reason", check.reason, true))
        return std::nullopt;
    if (auto it = object->find("install"); it != object->end()) {
        auto install = read_install(*it);
        if (!install)
            return std::nullopt;
        check.install = std::move(*install);
    }
    return check;
}

std::optional<HelperBuild> read_helper_build_line(std::string_view line)
{
    // Only an object is a build: an array has no key to name its values, and a log line such as "[]" printed after
    // the build must not be taken for one that knows nothing.
    auto value = parse_line(line);
    if (!value || !value->is_object())
        return std::nullopt;
    auto object = record_object(*value,
        { { "version", false }, { "commit", false }, { "catalog_digest", false }, { "commands", false } },
        { "version", "commit", "catalog_digest", "commands" });
    if (!object)
        return std::nullopt;
    return decoded<HelperBuild>(*object);
}

std::optional<TestLine> read_test_line(std::string_view line)
{
    auto value = parse_line(line);
    if (!value || !value->is_object())
        return std::nullopt;
    auto event = value->find("event");
    if (event == value->end() || !event->is_string())
        return std::nullopt;
    TestLine test;
    if (*event == "progress") {
        auto stage = value->find("stage");
        if (stage == value->end() || !stage->is_string())
            return std::nullopt;
        test.progress = TestProgress { stage->get<std::string>() };
        return test;
    }
    if (*event != "result")
        return std::nullopt;
    Json object = Json::object();
    for (auto const* name : { "ok", "version", "seconds", "preview", "reason", "detail" }) {
        if (auto it = value->find(name); it != value->end() && !(it->is_null() && std::string_view(name) != "ok"))
            object[name] = *it;
    }
    RawTestResult result;
    if (json::decode_field(object, "ok", result.ok, false) || json::decode_field(object, "version", result.version, true)
        || json::decode_field(object, "seconds", result.seconds, true)
        || json::decode_field(object, "preview", result.preview, true)
        || json::decode_field(object, "reason", result.reason, true)
        || json::decode_field(object, "detail", result.detail, true))
        return std::nullopt;
    test.result = std::move(result);
    return test;
}

std::vector<std::string_view> output_lines(std::string_view output)
{
    // Each reader trims its line, so a carriage return before the line feed goes with the white space.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        auto end = output.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(output.substr(start));
            return lines;
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
}

ListedCommand helper_lists_command(HelperBuild const& build, std::string_view name)
{
    if (!build.commands)
        return ListedCommand::NoList;
    bool listed = std::any_of(build.commands->begin(), build.commands->end(), [&](auto const& entry) { return entry == name; });
    return listed ? ListedCommand::Listed : ListedCommand::NotListed;
}

std::string helper_refusal_reason(std::string_view stderr_text)
{
    constexpr std::string_view PROGRAM_PREFIX = "quorvel-executor: ";
    constexpr std::size_t MAX_REASON = 1000;
    auto lines = output_lines(stderr_text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto line = *it;
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && is_space(line.back()))
            line.remove_suffix(1);
        while (!line.empty() && is_space(line.front()))
            line.remove_prefix(1);
        if (line.starts_with(PROGRAM_PREFIX))
            line.remove_prefix(PROGRAM_PREFIX.size());
        if (!line.empty())
            return lossy_text(line.substr(0, MAX_REASON));
    }
    return "Quorvel Helper refused to run from where it is installed.";
}

std::string exit_code_text(std::optional<int> code)
{
    return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string lossy_text(std::string_view bytes)
{
    return sse::to_utf8_lossy(bytes);
}

}
