#include "helper/safety.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace quorvel::helper {

namespace fs = std::filesystem;

namespace {

std::string quoted(fs::path const& path)
{
    return "\"" + path.string() + "\"";
}

std::string user_name(uid_t uid)
{
    std::vector<char> buffer(16 * 1024);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

std::string group_name(gid_t gid)
{
    std::vector<char> buffer(64 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(gid);
}

bool system_group_is_private(gid_t gid, uid_t user)
{
    static std::mutex mutex;
    static std::map<std::pair<gid_t, uid_t>, bool> known;
    std::lock_guard lock { mutex };
    if (auto it = known.find({ gid, user }); it != known.end())
        return it->second;
    bool result = false;
    std::vector<char> buffer(64 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        std::vector<std::string> members;
        for (char** member = found->gr_mem; member && *member; ++member)
            members.emplace_back(*member);
        // The account database is walked under the lock: getpwent keeps one cursor per process.
        std::vector<Account> accounts;
        ::setpwent();
        while (auto const* account = ::getpwent())
            accounts.push_back({ account->pw_name, account->pw_uid, account->pw_gid });
        ::endpwent();
        result = is_private_group(gid, user, members, accounts);
    }
    known[{ gid, user }] = result;
    return result;
}

}

bool is_private_group(gid_t group, uid_t user, std::vector<std::string> const& listed_members, std::vector<Account> const& accounts)
{
    auto trusted = [&](uid_t uid) { return uid == user || uid == 0; };
    for (auto const& name : listed_members) {
        auto account = std::ranges::find(accounts, name, &Account::name);
        if (account == accounts.end() || !trusted(account->uid))
            return false;
    }
    return std::ranges::none_of(accounts, [&](Account const& account) { return account.primary_group == group && !trusted(account.uid); });
}

LocationTrust system_trust()
{
    auto user = ::getuid();
    return { user, [user](gid_t gid) { return system_group_is_private(gid, user); } };
}

std::optional<std::string> changeable_by_others(fs::path const& path, LocationTrust const& trust)
{
    std::error_code error;
    auto real = fs::canonical(path, error);
    if (error)
        return quoted(path) + " can't be found";
    bool first = true;
    for (auto entry = real;; entry = entry.parent_path(), first = false) {
        struct stat info {};
        if (::stat(entry.c_str(), &info) != 0)
            return quoted(entry) + " can't be read";
        if (info.st_uid != trust.user && info.st_uid != 0)
            return quoted(entry) + " belongs to " + user_name(info.st_uid);
        // In a sticky folder only an entry's owner may rename or remove it, and the entry below is ours or root's.
        bool sticky_folder = !first && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
        if (!sticky_folder && (info.st_mode & S_IWOTH) != 0)
            return quoted(entry) + " can be changed by every user";
        if (!sticky_folder && (info.st_mode & S_IWGRP) != 0 && !(trust.group_is_private && trust.group_is_private(info.st_gid)))
            return quoted(entry) + " can be changed by the group \"" + group_name(info.st_gid) + "\", which other users are in";
        if (entry == entry.root_path())
            break;
    }
    return std::nullopt;
}

Result<void> ensure_safe_location(fs::path const& program, LocationTrust const& trust)
{
    std::error_code error;
    if (!fs::exists(program, error))
        return fail(ErrorKind::Executor, "The helper program can't be found.");
    if (auto reason = changeable_by_others(program, trust))
        return fail(ErrorKind::Executor,
            "Quorvel Helper won't run where others could change it: " + *reason + ". Install Quorvel in a folder only you can change.");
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
    // TMPDIR as the usual tools read it: a full path to an existing folder, else the standard /tmp.
    fs::path base { "/tmp" };
    if (auto const* variable = std::getenv("TMPDIR"); variable && *variable == '/') {
        struct stat info {};
        if (::stat(variable, &info) == 0 && S_ISDIR(info.st_mode))
            base = variable;
    }
    auto folder = base / ("quorvel-executor-" + std::to_string(::getuid()));
    auto not_private = [&](std::string const& why) {
        return fail(ErrorKind::Executor, "The helper's temporary folder " + quoted(folder) + " is not private: " + why + ".");
    };
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(ErrorKind::Executor, "The helper's temporary folder " + quoted(folder) + " can't be made: " + std::strerror(errno) + ".");
    struct stat info {};
    // lstat: a link planted by someone else is refused, not followed.
    if (::lstat(folder.c_str(), &info) != 0)
        return not_private(std::string("it can't be read (") + std::strerror(errno) + ")");
    if (S_ISLNK(info.st_mode))
        return not_private("it is a link, not a folder");
    if (!S_ISDIR(info.st_mode))
        return not_private("it is not a folder");
    if (info.st_uid != ::getuid())
        return not_private("it belongs to " + user_name(info.st_uid));
    if ((info.st_mode & 0077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return not_private(std::string("other users can open it (mode ") + mode + ", not 0700)");
    }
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
