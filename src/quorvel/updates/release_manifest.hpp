#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/updates/semver.hpp"
#include "quorvel/updates/updater_error.hpp"

namespace quorvel::updates {

// One release as the update endpoint offers it for this platform.
struct ReleaseManifest {
    std::string version;
    SemVer semver;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    // The base64 form of the package's ".minisig" file.
    std::string signature;
};

// Reads the endpoint's JSON: "version", optional "notes" and "pub_date" (RFC 3339), and "url" + "signature"
// either at the top level or in "platforms" under "<platform>-<installer kind>" (when the kind is known) or
// "<platform>".
[[nodiscard]] std::expected<ReleaseManifest, UpdaterError> parse_release_manifest(
    std::string_view body, std::string_view platform, std::optional<std::string_view> installer_kind = std::nullopt);

}
