#include "quorvel/updates/release_manifest.hpp"

#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/json/parse.hpp"

namespace quorvel::updates {

namespace {

    std::unexpected<UpdaterError> invalid(std::string description)
    {
        return std::unexpected(
            UpdaterError { UpdaterFailure::Other, "invalid release manifest: " + std::move(description) });
    }

    bool is_rfc3339(std::string const& text)
    {
        static std::regex const PATTERN {
            R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)"
        };
        return std::regex_match(text, PATTERN);
    }

    // An optional text member: absent and null read as none, any other type is an error.
    std::expected<std::optional<std::string>, UpdaterError> optional_text(nlohmann::json const& object, char const* key)
    {
        auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            return invalid(fmt::format("\"{}\" is not text", key));
        return it->get<std::string>();
    }

    bool read_entry(nlohmann::json const& entry, ReleaseManifest& manifest)
    {
        if (!entry.is_object())
            return false;
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (url == entry.end() || signature == entry.end() || !url->is_string() || !signature->is_string())
            return false;
        manifest.url = url->get<std::string>();
        manifest.signature = signature->get<std::string>();
        return !manifest.url.empty();
    }

}

std::expected<ReleaseManifest, UpdaterError> parse_release_manifest(
    std::string_view body, std::string_view platform, std::optional<std::string_view> installer_kind)
{
    // Outside data: read with the depth limit.
    auto parsed = quorvel::json::parse(body);
    if (!parsed || !parsed->is_object())
        return invalid("not a JSON object");
    auto const& json = *parsed;

    ReleaseManifest manifest;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string())
        return invalid("no \"version\"");
    manifest.version = version->get<std::string>();
    auto semver = parse_semver(manifest.version);
    if (!semver)
        return invalid(fmt::format("\"{}\" is not a semantic version", manifest.version));
    manifest.semver = std::move(*semver);

    auto notes = optional_text(json, "notes");
    if (!notes)
        return std::unexpected(std::move(notes.error()));
    manifest.notes = std::move(*notes);
    auto date = optional_text(json, "pub_date");
    if (!date)
        return std::unexpected(std::move(date.error()));
    if (*date && !is_rfc3339(**date))
        return invalid("\"pub_date\" is not an RFC 3339 date and time");
    manifest.pub_date = std::move(*date);

    auto platforms = json.find("platforms");
    if (platforms == json.end()) {
        if (!read_entry(json, manifest))
            return invalid("no \"url\" and \"signature\"");
        return manifest;
    }
    if (!platforms->is_object())
        return invalid("\"platforms\" is not an object");
    std::string const plain(platform);
    std::string const with_kind = installer_kind ? fmt::format("{}-{}", platform, *installer_kind) : std::string();
    for (auto const& name : { with_kind, plain }) {
        if (name.empty())
            continue;
        if (auto entry = platforms->find(name); entry != platforms->end()) {
            if (!read_entry(*entry, manifest))
                return invalid(fmt::format("the entry \"{}\" has no \"url\" and \"signature\"", name));
            return manifest;
        }
    }
    return std::unexpected(UpdaterError {
        UpdaterFailure::NoPlatformEntry, fmt::format("the release manifest has no entry for {}", platform) });
}

}
