#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <asio/awaitable.hpp>

#include "quorvel/http/http_client.hpp"
#include "quorvel/updates/minisign.hpp"
#include "quorvel/updates/release_manifest.hpp"
#include "quorvel/updates/semver.hpp"
#include "quorvel/updates/updater_error.hpp"

namespace quorvel::updates {

inline constexpr std::uint64_t MEBIBYTE = 1024 * 1024;

struct UpdaterSettings {
    // With the placeholders {{target}}, {{arch}} and {{current_version}}.
    std::string endpoint;
    // The base64 form of the minisign public-key file that release packages must be signed with.
    std::string public_key;
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::string platform = "linux-x86_64";
    std::chrono::milliseconds check_timeout { std::chrono::seconds(30) };
    std::chrono::milliseconds download_timeout { std::chrono::minutes(30) };
    // Both answers are held in memory, so both are bounded.
    std::uint64_t max_manifest_bytes = MEBIBYTE;
    std::uint64_t max_package_bytes = 1024 * MEBIBYTE;
};

// Receives each piece of a download: its length and the answer's declared length, when it has one. Runs on the
// network loop's thread, so it must not block.
using DownloadChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> content_length)>;

// A signature vouches for a package, not for the version the manifest lists it under: an older package,
// correctly signed, could otherwise be offered as a newer one and installed (a rollback). So the signed
// trusted comment must name the release's version as one of its white-space separated fields,
// "version:<semantic version>" (sign with `minisign -S -t "version:<version>" ...`). The reason when the
// comment names none, more than one, or another version text than `manifest_version` (build metadata included).
[[nodiscard]] std::optional<std::string> signed_version_problem(
    std::string_view trusted_comment, std::string_view manifest_version);

// Checks the update endpoint, downloads the offered package and verifies its signature. The transfers are awaited
// on the network loop; the rest (the manifest, the signature check) runs on the awaiting task's executor.
// Thread-safe. A stop request ends a transfer at once, as a transport failure.
class Updater {
public:
    [[nodiscard]] static std::expected<Updater, UpdaterError> create(
        std::shared_ptr<HttpClient> http, UpdaterSettings settings);

    // The offered release when it is newer than the running version; none for "no update".
    [[nodiscard]] asio::awaitable<std::expected<std::optional<ReleaseManifest>, UpdaterError>> check(
        std::stop_token stop = {}) const;
    // The whole package, answered only when its signature verifies with the configured key and names the
    // manifest's version.
    [[nodiscard]] asio::awaitable<std::expected<std::string, UpdaterError>> download(
        ReleaseManifest release, DownloadChunk on_chunk, std::stop_token stop = {}) const;

    // The endpoint with its placeholders filled in.
    std::string check_url() const;
    UpdaterSettings const& settings() const { return m_settings; }

private:
    Updater(std::shared_ptr<HttpClient> http, UpdaterSettings settings, MinisignPublicKey key, SemVer current);

    std::shared_ptr<HttpClient> m_http;
    UpdaterSettings m_settings;
    MinisignPublicKey m_key;
    SemVer m_current;
};

// When to announce download progress: at each whole percent of a known size, else every 512 KiB.
class DownloadProgress {
public:
    static constexpr std::uint64_t BLOCK = 512 * 1024;

    // Adds a received piece; true when the new count should be published.
    bool add(std::uint64_t length, std::optional<std::uint64_t> total);
    std::uint64_t downloaded() const { return m_downloaded; }

private:
    std::uint64_t m_downloaded {};
    std::uint64_t m_last_published {};
};

}
