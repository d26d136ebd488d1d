#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"
#include "quorvel/error.hpp"

namespace quorvel {

// First-run setup of one account on this computer.
struct AccountSetup {
    bool setup_seen {};
    bool notice_seen {};
    // What new project folders of the account start with.
    ApprovalPolicy approval_policy { ApprovalPolicy::Ask };

    bool operator==(AccountSetup const&) const = default;
};

// What this computer remembers about project folders, kept as "workspaces.json". Maps and the set
// keep byte-wise key order, which is also the order they are written in.
struct WorkspaceStore {
    // In the order the records were added; may hold records of several accounts.
    std::vector<Workspace> workspaces;
    // Not checked against `workspaces`.
    std::optional<std::string> active_id;
    // Application id -> chosen executable, shared by all accounts.
    std::map<std::string, std::string> application_paths;
    std::set<std::string> applications_off;
    std::optional<std::string> projects_root;
    // Account id -> its setup record.
    std::map<std::string, AccountSetup> accounts;

    bool operator==(WorkspaceStore const&) const = default;
};

// The file's text.

// The accepted form, strictly: any deviation is an error whose text says what is wrong and where.
[[nodiscard]] std::expected<WorkspaceStore, std::string> parse_workspace_store(std::string_view text);
// The written form, byte for byte: two-space indentation, every key in field order, maps in key order,
// whole `last_used_at` values as "5.0", non-finite ones as null, no final line break.
[[nodiscard]] std::string encode_workspace_store(WorkspaceStore const& store);

// The file.

struct LoadedWorkspaceStore {
    WorkspaceStore store;
    // Where the file went when it existed but could not be read or parsed.
    std::optional<std::filesystem::path> set_aside;
    // Why the file could not be used, for a warning line; unset when it was used or missing.
    std::optional<std::string> problem;
};

// Never fails. A missing file gives the empty store. A file that cannot be read or parsed is renamed to
// "workspaces.json.unreadable-<now_ms>" in the same folder (a "-<n>" suffix is added if that name is
// taken), so that the next save cannot destroy it, and the store starts empty. After a successful parse
// each record's `available` says whether its path is an existing directory (links followed).
[[nodiscard]] LoadedWorkspaceStore load_workspace_store(std::filesystem::path const& path, std::int64_t now_ms);

// Writes the whole store to the sibling "workspaces.json.tmp", syncs it and renames it over `path`,
// creating the parent folder first. Storage errors name only what failed, never the OS reason.
[[nodiscard]] Result<void> save_workspace_store(WorkspaceStore const& store, std::filesystem::path const& path);

// The account's record, or the default one (false, false, ask); never adds an entry.
AccountSetup account_setup(WorkspaceStore const& store, std::string const& account_id);

// Whole milliseconds since 1970 (0 for an earlier clock), as `last_used_at` stores them.
double now_ms();

}
