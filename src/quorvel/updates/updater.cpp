#include "quorvel/updates/updater.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quorvel::updates {

namespace {

    void replace_all(std::string& text, std::string_view from, std::string_view to)
    {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }

    UpdaterError transport_error(TransportError const& failure)
    {
        auto causes = failure.causes.empty() ? std::string("no further detail")
                                             : fmt::format("{}", fmt::join(failure.causes, ": "));
        return UpdaterError { UpdaterFailure::Transport, causes };
    }

    UpdaterError signature_error(SignatureError const& error)
    {
        // Text that is not base64 at all is an unreadable manifest field, not a failed check.
        auto failure
            = error.problem == SignatureProblem::Undecodable ? UpdaterFailure::Other : UpdaterFailure::Signature;
        return UpdaterError { failure, error.description };
    }

}

std::optional<std::string> signed_version_problem(std::string_view trusted_comment, std::string_view manifest_version)
{
    constexpr std::string_view LABEL = "version:";
    constexpr std::string_view SPACE = " \t";
    std::optional<std::string_view> named;
    for (auto start = trusted_comment.find_first_not_of(SPACE); start != std::string_view::npos;
        start = trusted_comment.find_first_not_of(SPACE, start)) {
        auto end = std::min(trusted_comment.find_first_of(SPACE, start), trusted_comment.size());
        auto field = trusted_comment.substr(start, end - start);
        start = end;
        if (!field.starts_with(LABEL))
            continue;
        if (named)
            return "the signature names more than one version";
        named = field.substr(LABEL.size());
    }
    if (!named)
        return "the signature names no version";
    if (!parse_semver(*named))
        return fmt::format("the signature names \"{}\", which is not a version", *named);
    // The text itself, build metadata included: "9.0.0+other" is another build than "9.0.0", though
    // version precedence ranks them alike.
    if (*named != manifest_version)
        return fmt::format("the signature is for version {}, not the offered one", *named);
    return std::nullopt;
}

Updater::Updater(std::shared_ptr<HttpClient> http, UpdaterSettings settings, MinisignPublicKey key, SemVer current)
    : m_http(std::move(http))
    , m_settings(std::move(settings))
    , m_key(key)
    , m_current(std::move(current))
{
}

std::expected<Updater, UpdaterError> Updater::create(std::shared_ptr<HttpClient> http, UpdaterSettings settings)
{
    if (!http)
        return std::unexpected(UpdaterError { UpdaterFailure::Other, "no HTTP client" });
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key)
        return std::unexpected(
            UpdaterError { UpdaterFailure::Other, "the updater public key is unusable: " + key.error().description });
    auto current = parse_semver(settings.current_version);
    if (!current)
        return std::unexpected(UpdaterError { UpdaterFailure::Other,
            fmt::format("the running version \"{}\" is not a semantic version", settings.current_version) });
    return Updater(std::move(http), std::move(settings), *key, std::move(*current));
}

std::string Updater::check_url() const
{
    std::string url = m_settings.endpoint;
    struct Placeholder {
        std::string_view name;
        std::string const& value;
    };
    for (auto const& [name, value] : { Placeholder { "current_version", m_settings.current_version },
             Placeholder { "target", m_settings.target }, Placeholder { "arch", m_settings.arch } }) {
        replace_all(url, fmt::format("{{{{{}}}}}", name), value);
        replace_all(url, fmt::format("%7B%7B{}%7D%7D", name), value);
        replace_all(url, fmt::format("%7b%7b{}%7d%7d", name), value);
    }
    return url;
}

asio::awaitable<std::expected<std::optional<ReleaseManifest>, UpdaterError>> Updater::check(std::stop_token stop) const
{
    HttpRequest request;
    request.url = check_url();
    request.stop = std::move(stop);
    request.timeout = m_settings.check_timeout;
    request.headers.emplace_back("Accept: application/json");
    std::string body;
    bool too_large = false;
    request.on_data = [&](std::string_view piece) {
        if (body.size() + piece.size() > m_settings.max_manifest_bytes) {
            too_large = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    // The callbacks reference this task's locals, which live until the transfer has ended.
    auto response = co_await m_http->perform(std::move(request));
    if (!response)
        co_return std::unexpected(transport_error(response.error()));
    if (too_large)
        co_return std::unexpected(UpdaterError { UpdaterFailure::Other,
            fmt::format("the release manifest is larger than {} bytes", m_settings.max_manifest_bytes) });
    if (response->status == 204)
        co_return std::nullopt;
    if (response->status < 200 || response->status > 299)
        co_return std::unexpected(UpdaterError { UpdaterFailure::NoManifest,
            fmt::format("no valid release manifest (the update endpoint answered status {})", response->status) });

    auto manifest = parse_release_manifest(body, m_settings.platform);
    if (!manifest)
        co_return std::unexpected(std::move(manifest.error()));
    // Never a downgrade or a reinstall of the running version.
    if (manifest->semver <= m_current)
        co_return std::nullopt;
    co_return std::move(*manifest);
}

asio::awaitable<std::expected<std::string, UpdaterError>> Updater::download(
    ReleaseManifest release, DownloadChunk on_chunk, std::stop_token stop) const
{
    std::optional<UpdaterError> refused;
    std::optional<std::uint64_t> declared;
    std::string bytes;
    HttpRequest request;
    request.url = release.url;
    request.stop = std::move(stop);
    request.timeout = m_settings.download_timeout;
    request.headers.emplace_back("Accept: application/octet-stream");
    request.on_head = [&](long status, std::optional<std::uint64_t> length) {
        if (status < 200 || status > 299) {
            refused = UpdaterError { UpdaterFailure::DownloadStatus,
                fmt::format("Download request failed with status: {}", status) };
            return false;
        }
        if (length && *length > m_settings.max_package_bytes) {
            refused = UpdaterError { UpdaterFailure::Other,
                fmt::format(
                    "the update package ({} bytes) is larger than {} bytes", *length, m_settings.max_package_bytes) };
            return false;
        }
        declared = length;
        return true;
    };
    request.on_data = [&](std::string_view piece) {
        if (bytes.size() + piece.size() > m_settings.max_package_bytes) {
            refused = UpdaterError { UpdaterFailure::Other,
                fmt::format("the update package is larger than {} bytes", m_settings.max_package_bytes) };
            return false;
        }
        bytes.append(piece);
        if (on_chunk)
            on_chunk(piece.size(), declared);
        return true;
    };
    auto response = co_await m_http->perform(std::move(request));
    if (refused)
        co_return std::unexpected(std::move(*refused));
    if (!response)
        co_return std::unexpected(transport_error(response.error()));
    if (response->status < 200 || response->status > 299)
        co_return std::unexpected(UpdaterError {
            UpdaterFailure::DownloadStatus, fmt::format("Download request failed with status: {}", response->status) });
    // curl reports a short body as an error; this guards the length contract on our side too.
    if (declared && bytes.size() != *declared)
        co_return std::unexpected(UpdaterError {
            UpdaterFailure::Other, fmt::format("the download ended after {} of {} bytes", bytes.size(), *declared) });

    auto trusted_comment = verify_minisign(m_key, release.signature, bytes);
    if (!trusted_comment)
        co_return std::unexpected(signature_error(trusted_comment.error()));
    if (auto problem = signed_version_problem(*trusted_comment, release.version))
        co_return std::unexpected(UpdaterError { UpdaterFailure::Signature, std::move(*problem) });
    co_return bytes;
}

bool DownloadProgress::add(std::uint64_t length, std::optional<std::uint64_t> total)
{
    m_downloaded += length;
    bool publish = false;
    if (total && *total != 0)
        // Unsigned arithmetic on purpose: products wrap and quotients truncate, as the published rule says.
        publish = (m_downloaded * 100) / *total != (m_last_published * 100) / *total;
    else
        publish = (m_downloaded ^ m_last_published) >= BLOCK;
    if (publish)
        m_last_published = m_downloaded;
    return publish;
}

}
