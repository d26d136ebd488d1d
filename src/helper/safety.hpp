#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/error.hpp"

// Checks that keep what the helper runs and writes where it belongs.

namespace quorvel::helper {

// An account as the system lists it, for telling who is in a group.
struct Account {
    std::string name;
    uid_t uid {};
    gid_t primary_group {};
};

// Whether a group lets nobody but `user` (and root) act through it: each listed member and each account whose
// primary group it is must be one of them. A listed name that is no known account counts as someone else.
bool is_private_group(gid_t group, uid_t user, std::vector<std::string> const& listed_members, std::vector<Account> const& accounts);

// Whom the location checks trust: the user, root, and a group-writable entry only when its group is private to
// them. The system's answer looks groups up in the group and account databases, once per group.
struct LocationTrust {
    uid_t user {};
    std::function<bool(gid_t)> group_is_private;
};
LocationTrust system_trust();

// Why someone other than the user or root could replace `path` (its real location, once links are resolved):
// the file and each folder above it must belong to the user or root and be writable by no one else. A folder
// writable by every user counts only when its sticky bit is set (as on /tmp): then only the owner of an entry
// may rename or remove it, and the entry below it must itself belong to the user or root. None when no one can.
std::optional<std::string> changeable_by_others(std::filesystem::path const& path, LocationTrust const& trust = system_trust());

// Refuses a helper program that others could replace, with the reason in the error's message.
[[nodiscard]] Result<void> ensure_safe_location(std::filesystem::path const& program, LocationTrust const& trust = system_trust());

// The running program's own path.
std::optional<std::filesystem::path> own_program();

// "<temporary folder>/quorvel-executor-<uid>", made 0700 and checked to be ours and private before use. The
// temporary folder is TMPDIR when it names an existing folder by its full path, else /tmp.
[[nodiscard]] Result<std::filesystem::path> private_temp_folder();

// Whether `path`, once links are resolved as far as it exists, lies inside `folder`.
bool is_inside(std::filesystem::path const& folder, std::filesystem::path const& path);

}
