#include "platform/folder_swap_installer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "quorvel/updates/release_layout.hpp"
#include "quorvel/updates/tar_archive.hpp"

namespace quorvel::platform {

namespace {

    using updates::UpdaterError;
    using updates::UpdaterFailure;

    std::unexpected<UpdaterError> failed(std::string description)
    {
        return std::unexpected(UpdaterError { UpdaterFailure::Other, std::move(description) });
    }

    std::string errno_text(int error) { return std::generic_category().message(error); }

    // Creates the file (it must not exist yet), writes it whole and flushes it to disk.
    std::expected<void, std::string> write_new_file(
        std::filesystem::path const& path, std::string_view data, bool executable)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, executable ? 0755 : 0644);
        if (fd < 0)
            return std::unexpected(fmt::format("cannot create {}: {}", path.string(), errno_text(errno)));
        while (!data.empty()) {
            auto written = ::write(fd, data.data(), data.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                int error = errno;
                ::close(fd);
                return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text(error)));
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
        int synced = ::fsync(fd);
        int error = errno;
        ::close(fd);
        if (synced != 0)
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text(error)));
        return {};
    }

    void sync_folder(std::filesystem::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

    std::expected<void, std::string> unpack(std::string_view package, std::filesystem::path const& into)
    {
        auto entries = updates::read_tar(package);
        if (!entries)
            return std::unexpected("the update package is not a valid archive: " + entries.error());
        for (auto const& entry : *entries) {
            auto target = into / entry.path;
            std::error_code error;
            // The staging folder is new and holds only what we made (no links), so parents stay inside it.
            std::filesystem::create_directories(
                entry.type == updates::TarEntry::Type::Directory ? target : target.parent_path(), error);
            if (error)
                return std::unexpected(fmt::format("cannot create a folder for {}: {}", entry.path, error.message()));
            if (entry.type == updates::TarEntry::Type::File) {
                if (auto written = write_new_file(target, entry.data, entry.executable); !written)
                    return std::unexpected(written.error());
            }
        }
        return {};
    }

    // A sibling of `install_dir` that does not exist yet, created empty.
    std::expected<std::filesystem::path, std::string> make_staging_folder(std::filesystem::path const& install_dir)
    {
        auto pattern
            = (install_dir.parent_path() / fmt::format(".{}.update-XXXXXX", install_dir.filename().string())).string();
        if (!::mkdtemp(pattern.data()))
            return std::unexpected(
                fmt::format("cannot create a folder beside {}: {}", install_dir.string(), errno_text(errno)));
        ::chmod(pattern.c_str(), 0755);
        return std::filesystem::path(pattern);
    }

    // The first file of the release layout the unpacked folder lacks (a program without its execute bit counts
    // as missing); none when it is complete.
    std::optional<std::string_view> first_missing_release_file(std::filesystem::path const& folder)
    {
        for (auto const& file : updates::RELEASE_FILES) {
            struct stat info { };
            auto path = folder / file.path;
            bool present = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && (!file.program || (info.st_mode & S_IXUSR) != 0);
            if (!present)
                return file.path;
        }
        return std::nullopt;
    }

}

FolderSwapInstaller::FolderSwapInstaller(std::filesystem::path install_dir)
    : m_install_dir(std::move(install_dir))
{
}

std::optional<std::filesystem::path> FolderSwapInstaller::running_install_dir()
{
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path())
        return std::nullopt;
    return executable.parent_path();
}

std::expected<std::filesystem::path, UpdaterError> FolderSwapInstaller::install(
    std::string_view package, std::function<void()> const& before_replace)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(m_install_dir / INSTALL_MARKER, error))
        return failed(fmt::format(
            "{} is not an installation that can update itself (no {})", m_install_dir.string(), INSTALL_MARKER));

    auto staging = make_staging_folder(m_install_dir);
    if (!staging)
        return failed(staging.error());
    auto discard_staging = [&] { std::filesystem::remove_all(*staging, error); };

    if (auto unpacked = unpack(package, *staging); !unpacked) {
        discard_staging();
        return failed(unpacked.error());
    }
    // The new installation must be whole: able to start, to run its helper and to update itself again.
    if (auto missing = first_missing_release_file(*staging)) {
        discard_staging();
        return failed(fmt::format("the update package is incomplete: it has no {}", *missing));
    }
    sync_folder(*staging);

    if (before_replace)
        before_replace();

    // One atomic step: at every moment the installation folder holds either the old or the new release.
    if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, m_install_dir.c_str(), RENAME_EXCHANGE) != 0) {
        int cause = errno;
        discard_staging();
        return failed(fmt::format("cannot replace {}: {}", m_install_dir.string(), errno_text(cause)));
    }
    sync_folder(m_install_dir.parent_path());
    // The staging path now holds the previous release; the running process keeps its open files regardless.
    discard_staging();
    return m_install_dir / PROGRAM_NAME;
}

}
