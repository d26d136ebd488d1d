#include "helper/safety.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel::helper {

namespace fs = std::filesystem;

namespace {

bool writable_by_others(struct stat const& info)
{
    return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

}

Result<void> ensure_safe_location(fs::path const& program)
{
    std::error_code error;
    auto path = fs::canonical(program, error);
    if (error)
        return fail(ErrorKind::Executor, "The helper program can't be found.");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || writable_by_others(info))
        return fail(ErrorKind::Executor, "The helper program can be changed by other users; reinstall Quorvel in a protected folder.");
    for (auto folder = path.parent_path();; folder = folder.parent_path()) {
        struct stat folder_info {};
        if (::stat(folder.c_str(), &folder_info) != 0)
            return fail(ErrorKind::Executor, "The helper program's folder can't be read.");
        bool sticky = (folder_info.st_mode & S_ISVTX) != 0;
        if (writable_by_others(folder_info) && !sticky)
            return fail(ErrorKind::Executor, "The helper program's folder can be changed by other users; reinstall Quorvel in a protected folder.");
        if (folder == folder.root_path())
            break;
    }
    return {};
}

std::optional<fs::path> own_program()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    return path;
}

Result<fs::path> private_temp_folder()
{
    auto const* base = std::getenv("TMPDIR");
    fs::path folder = fs::path(base && *base == '/' ? base : "/tmp") / ("quorvel-executor-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    // lstat: a link planted by someone else is refused, not followed.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 0077) != 0)
        return fail(ErrorKind::Executor, "The helper's temporary folder is not private.");
    return folder;
}

bool is_inside(fs::path const& folder, fs::path const& path)
{
    std::error_code error;
    auto base = fs::weakly_canonical(folder, error);
    if (error)
        return false;
    auto target = fs::weakly_canonical(path, error);
    if (error)
        return false;
    auto relative = target.lexically_relative(base);
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}
