#include "platform/folder_swap_installer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "quorvel/files/file_io.hpp"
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

    // Every folder of the unpacked tree, deepest first, then the tree itself: a file's name is only durable once
    // the folder holding it is synced, and the exchange must never put in place a release a crash could hollow out.
    void sync_tree(std::filesystem::path const& root)
    {
        std::vector<std::filesystem::path> folders;
        std::error_code error;
        for (std::filesystem::recursive_directory_iterator it { root, error }, end; !error && it != end;
             it.increment(error))
            if (it->is_directory(error) && !it->is_symlink(error))
                folders.push_back(it->path());
        std::ranges::sort(folders, [](auto const& a, auto const& b) { return a.native().size() > b.native().size(); });
        for (auto const& folder : folders)
            sync_folder(folder);
        sync_folder(root);
    }

    constexpr std::string_view STAGING_INFIX = ".update-";
    constexpr std::size_t STAGING_SUFFIX = 6; // mkdtemp's "XXXXXX"

    std::string staging_prefix(std::filesystem::path const& install_dir)
    {
        return fmt::format(".{}{}", install_dir.filename().string(), STAGING_INFIX);
    }

    // A name mkdtemp gives our staging folders: the prefix, then six letters or digits.
    bool is_staging_name(std::string_view name, std::string_view prefix)
    {
        if (!name.starts_with(prefix) || name.size() != prefix.size() + STAGING_SUFFIX)
            return false;
        return std::ranges::all_of(name.substr(prefix.size()),
            [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    }

    // Takes the staging folder's lock, which a running install holds until it ends: its folder is never taken for an
    // interrupted one's. Only a real folder of ours is locked (a link is not followed).
    std::optional<files::UniqueFd> lock_staging_folder(std::filesystem::path const& path)
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        files::UniqueFd lock { fd };
        struct stat info { };
        if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return std::nullopt;
        return lock;
    }

    // Removes what interrupted installs left beside the installation (a kill or a power cut while unpacking,
    // before or after the exchange, or while the previous release was being removed): only folders named as this
    // installer names them, and none an install running now holds.
    void remove_interrupted_installs(std::filesystem::path const& install_dir)
    {
        auto const prefix = staging_prefix(install_dir);
        auto const parent = install_dir.parent_path();
        std::vector<std::filesystem::path> left;
        if (DIR* folder = ::opendir(parent.c_str())) {
            while (dirent* entry = ::readdir(folder))
                if (is_staging_name(entry->d_name, prefix))
                    left.push_back(parent / entry->d_name);
            ::closedir(folder);
        }
        for (auto const& path : left) {
            if (auto lock = lock_staging_folder(path)) {
                std::error_code error;
                std::filesystem::remove_all(path, error);
            }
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

    struct StagingFolder {
        std::filesystem::path path;
        files::UniqueFd lock;
    };

    // A sibling of `install_dir` that did not exist, created empty and locked for as long as the install runs.
    std::expected<StagingFolder, std::string> make_staging_folder(std::filesystem::path const& install_dir)
    {
        for (int attempt = 0; attempt < 10; ++attempt) {
            auto pattern = (install_dir.parent_path() / (staging_prefix(install_dir) + "XXXXXX")).string();
            if (!::mkdtemp(pattern.data()))
                return std::unexpected(
                    fmt::format("cannot create a folder beside {}: {}", install_dir.string(), errno_text(errno)));
            ::chmod(pattern.c_str(), 0755);
            // Another install's clean-up may have taken it between its creation and the lock: then make another.
            auto lock = lock_staging_folder(pattern);
            struct stat held { };
            struct stat named { };
            if (lock && ::fstat(lock->get(), &held) == 0 && ::lstat(pattern.c_str(), &named) == 0
                && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
                return StagingFolder { pattern, std::move(*lock) };
        }
        return std::unexpected(fmt::format("cannot keep a folder beside {}", install_dir.string()));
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

    remove_interrupted_installs(m_install_dir);
    auto made = make_staging_folder(m_install_dir);
    if (!made)
        return failed(made.error());
    auto const staging = &made->path;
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
    sync_tree(*staging);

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
