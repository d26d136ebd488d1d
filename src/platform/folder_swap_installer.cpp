#include "platform/folder_swap_installer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "log/logging.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/updates/release_layout.hpp"
#include "quorvel/updates/tar_archive.hpp"

namespace quorvel::platform {

namespace {

    using updates::UpdaterError;
    using updates::UpdaterFailure;

    constexpr std::string_view UPDATES_LOG = "quorvel_lib::commands::updates";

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

    // The names in an open folder, "." and ".." left out. The descriptor stays the caller's.
    std::expected<std::vector<std::string>, int> folder_names(int folder)
    {
        int own = ::dup(folder);
        if (own < 0)
            return std::unexpected(errno);
        DIR* listing = ::fdopendir(own);
        if (!listing) {
            int error = errno;
            ::close(own);
            return std::unexpected(error);
        }
        ::rewinddir(listing);
        std::vector<std::string> names;
        errno = 0;
        while (dirent* entry = ::readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            errno = 0;
        }
        int error = errno;
        ::closedir(listing);
        if (error != 0)
            return std::unexpected(error);
        return names;
    }

    // Flushes the folder `fd` (named `path`) and every folder below it, deepest first. Links are not followed.
    std::expected<void, std::string> sync_folders_below(int fd, std::filesystem::path const& path)
    {
        auto cannot = [](std::filesystem::path const& where, int error) {
            return std::unexpected(fmt::format("cannot write {}: {}", where.string(), errno_text(error)));
        };
        auto names = folder_names(fd);
        if (!names)
            return cannot(path, names.error());
        for (auto const& name : *names) {
            struct stat info { };
            if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                int error = errno;
                return cannot(path / name, error);
            }
            if (!S_ISDIR(info.st_mode))
                continue;
            files::UniqueFd child { ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
            if (!child.is_open()) {
                int error = errno;
                return cannot(path / name, error);
            }
            if (auto synced = sync_folders_below(child.get(), path / name); !synced)
                return synced;
        }
        if (::fsync(fd) != 0) {
            int error = errno;
            return cannot(path, error);
        }
        return {};
    }

    // Every folder of the unpacked tree, deepest first, then the tree itself: a file's name is only durable once
    // the folder holding it is synced, and the exchange must never put in place a release a crash could hollow out.
    // A folder that cannot be read or flushed fails the install: the tree is then not known to be on disk.
    std::expected<void, std::string> sync_tree(std::filesystem::path const& root)
    {
        files::UniqueFd fd { ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        if (!fd.is_open()) {
            int error = errno;
            return std::unexpected(fmt::format("cannot write {}: {}", root.string(), errno_text(error)));
        }
        return sync_folders_below(fd.get(), root);
    }

    // Where a file lies: its device and, where the kernel tells it, its mount. A bind mount of a folder of the same
    // file system has the same device but a mount of its own.
    struct Placed {
        mode_t mode {};
        dev_t device {};
        std::optional<std::uint64_t> mount;
        bool on_same_mount(Placed const& other) const
        {
            return device == other.device && (!mount || !other.mount || *mount == *other.mount);
        }
    };

    // `name` in the folder `folder` ("" for the folder itself), its last link not followed.
    std::optional<Placed> placed(int folder, char const* name)
    {
        struct statx info { };
        int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
        if (::statx(folder, name, flags, STATX_TYPE | STATX_MNT_ID, &info) != 0)
            return std::nullopt;
        Placed where { info.stx_mode, makedev(info.stx_dev_major, info.stx_dev_minor), std::nullopt };
        if ((info.stx_mask & STATX_MNT_ID) != 0)
            where.mount = info.stx_mnt_id;
        return where;
    }

    // Removes `name` in the folder `folder`, and all below it, without ever leaving the mount `mount`: another
    // file system or a bind mount met on the way stays in place with all it holds, and no link is followed. What
    // could not be removed is added to `kept` (`path` is how `name` is shown).
    void remove_on_mount(int folder, std::string const& name, std::filesystem::path const& path, Placed const& mount,
        std::vector<std::filesystem::path>& kept)
    {
        auto const here = placed(folder, name.c_str());
        if (!here) {
            if (errno != ENOENT)
                kept.push_back(path);
            return;
        }
        if (!here->on_same_mount(mount)) {
            kept.push_back(path);
            return;
        }
        if (!S_ISDIR(here->mode)) {
            if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
                kept.push_back(path);
            return;
        }
        files::UniqueFd child { ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) };
        // The folder opened must still be the one looked at, on the same mount (a mount made in between is not).
        auto const opened = child.is_open() ? placed(child.get(), "") : std::nullopt;
        if (!opened || !opened->on_same_mount(mount)) {
            kept.push_back(path);
            return;
        }
        auto const kept_before = kept.size();
        auto names = folder_names(child.get());
        if (!names) {
            kept.push_back(path);
            return;
        }
        for (auto const& inner : *names)
            remove_on_mount(child.get(), inner, path / inner, mount, kept);
        child = files::UniqueFd {};
        // A folder left with something inside is already reported by what it holds.
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && kept.size() == kept_before)
            kept.push_back(path);
    }

    // Removes the folder `path` and all it holds that lies on its parent's mount; what lies on another mount, or
    // could not be removed, stays and is logged.
    void remove_tree_on_its_mount(std::filesystem::path const& path)
    {
        auto const parent = path.parent_path();
        files::UniqueFd folder { ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        auto const mount = folder.is_open() ? placed(folder.get(), "") : std::nullopt;
        std::vector<std::filesystem::path> kept;
        if (!mount)
            kept.push_back(path);
        else
            remove_on_mount(folder.get(), path.filename().string(), path, *mount, kept);
        for (auto const& left : kept)
            log::warn(UPDATES_LOG, "Left in place while removing {}: {} (another mount, or it could not be removed)",
                path.string(), left.string());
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
            if (auto lock = lock_staging_folder(path))
                remove_tree_on_its_mount(path);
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
    auto discard_staging = [&] { remove_tree_on_its_mount(*staging); };

    if (auto unpacked = unpack(package, *staging); !unpacked) {
        discard_staging();
        return failed(unpacked.error());
    }
    // The new installation must be whole: able to start, to run its helper and to update itself again.
    if (auto missing = first_missing_release_file(*staging)) {
        discard_staging();
        return failed(fmt::format("the update package is incomplete: it has no {}", *missing));
    }
    if (auto synced = sync_tree(*staging); !synced) {
        discard_staging();
        return failed(synced.error());
    }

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
