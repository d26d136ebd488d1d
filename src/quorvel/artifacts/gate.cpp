#include "quorvel/artifacts/gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "quorvel/artifacts/target.hpp"
#include "quorvel/c_ptr.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/large_buffer.hpp"
#include "quorvel/sse/parser.hpp"

namespace quorvel::artifacts {

namespace {

namespace fs = std::filesystem;

void free_path(char* path)
{
    std::free(path);
}

std::optional<struct stat> status_following_links(fs::path const& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status;
}

bool names_regular_file(fs::path const& path)
{
    auto status = status_following_links(path);
    return status && S_ISREG(status->st_mode);
}

// Both paths are canonical: absolute, no "." or "..", no doubled or trailing "/" (except "/" itself).
bool lies_within(fs::path const& canonical, fs::path const& root)
{
    std::string_view path = canonical.native();
    std::string_view folder = root.native();
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Milliseconds since 1970, truncated; none for a time before it.
std::optional<double> modified_ms(struct stat const& status)
{
    if (status.st_mtim.tv_sec < 0)
        return std::nullopt;
    auto const ms = static_cast<long long>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
    return static_cast<double>(ms);
}

// The path the open descriptor really names now, as the kernel reports it.
std::optional<fs::path> path_of_descriptor(int fd)
{
    std::array<char, PATH_MAX + 1> buffer {};
    auto const link = "/proc/self/fd/" + std::to_string(fd);
    auto const length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

Result<PreviewFile> open_checked_file(fs::path const& canonical)
{
    // The gate checked `canonical`; a file swapped in since (a link, a FIFO, a device) is not read.
    files::UniqueFd fd { ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW) };
    if (!fd.is_open())
        return fail(ErrorKind::Internal, READ_FAILED);
    struct stat status { };
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(ErrorKind::Internal, READ_FAILED);
    if (auto opened = path_of_descriptor(fd.get()); !opened || *opened != canonical)
        return fail(ErrorKind::Internal, READ_FAILED);
    if (static_cast<std::uintmax_t>(status.st_size) > MAX_PREVIEW_BYTES)
        return fail(ErrorKind::Validation, TOO_LARGE_TO_PREVIEW);
    return PreviewFile { std::move(fd), static_cast<std::uint64_t>(status.st_size) };
}

}

Result<std::string> read_preview_file(PreviewFile const& file)
{
    std::string bytes;
    reserve_large(bytes, static_cast<std::size_t>(file.size));
    std::array<char, 65536> buffer {};
    while (true) {
        auto const count = ::read(file.fd.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return fail(ErrorKind::Internal, READ_FAILED);
        }
        if (count == 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        // A file that grows while it is read is still bounded.
        if (bytes.size() > MAX_PREVIEW_BYTES)
            return fail(ErrorKind::Validation, TOO_LARGE_TO_PREVIEW);
    }
    return bytes;
}

std::optional<fs::path> canonicalize_path(fs::path const& path)
{
    if (path.empty())
        return std::nullopt;
    CPtr<char, free_path> resolved { ::realpath(path.c_str(), nullptr) };
    if (!resolved)
        return std::nullopt;
    return fs::path(resolved.get());
}

std::optional<fs::path> find_in_project_folders(fs::path const& path, std::vector<std::string> const& roots)
{
    auto canonical = canonicalize_path(path);
    if (!canonical || !names_regular_file(*canonical))
        return std::nullopt;
    for (auto const& root : roots) {
        // A relative root would be read against the working folder, which names no project folder.
        if (root.empty() || root.front() != '/')
            continue;
        auto folder = canonicalize_path(root);
        if (!folder || *folder == "/")
            continue;
        auto status = status_following_links(*folder);
        if (!status || !S_ISDIR(status->st_mode))
            continue;
        if (lies_within(*canonical, *folder))
            return canonical;
    }
    return std::nullopt;
}

Result<fs::path> resolve_artifact_target(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters)
{
    auto parsed = parse_artifact_target(target);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    if (!status_following_links(*parsed))
        return fail(ErrorKind::NotFound, FILE_GONE);
    auto found = find_in_project_folders(*parsed, roots);
    if (!found)
        return fail(ErrorKind::Validation, OUTSIDE_PROJECT_FOLDERS);
    // The real file's name decides, so a link named "x.png" to "tool.sh" is judged as "sh".
    if (!is_artifact_extension(artifact_extension(*found, characters)))
        return fail(ErrorKind::Validation, TYPE_NOT_ALLOWED);
    return *found;
}

Result<ArtifactInfo> describe_artifact(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters)
{
    auto parsed = parse_artifact_target(target);
    if (!parsed)
        return std::unexpected(std::move(parsed.error()));
    auto found = find_in_project_folders(*parsed, roots);
    fs::path const base = found ? *found : *parsed;

    ArtifactInfo info;
    info.path = sse::to_utf8_lossy(base.native());
    info.name = sse::to_utf8_lossy(final_component(base));
    info.extension = artifact_extension(base, characters);
    auto status = status_following_links(base);
    info.exists = status && S_ISREG(status->st_mode);
    // Outside the project folders the page learns only whether the link is dead or blocked, nothing more.
    if (info.exists && found) {
        info.bytes = static_cast<double>(status->st_size);
        info.modified_ms = modified_ms(*status);
    }
    info.allowed = found && is_artifact_extension(info.extension);
    return info;
}

Result<PreviewFile> open_preview_blocking(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters)
{
    auto canonical = resolve_artifact_target(target, roots, characters);
    if (!canonical)
        return std::unexpected(std::move(canonical.error()));
    if (!is_preview_extension(artifact_extension(*canonical, characters)))
        return fail(ErrorKind::Validation, NOT_PREVIEWABLE);
    return open_checked_file(*canonical);
}

Result<std::string> read_artifact_blocking(
    std::string_view target, std::vector<std::string> const& roots, UnicodeCharacters const& characters)
{
    auto file = open_preview_blocking(target, roots, characters);
    if (!file)
        return std::unexpected(std::move(file.error()));
    return read_preview_file(*file);
}

}
