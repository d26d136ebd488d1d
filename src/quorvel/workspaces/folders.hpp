#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "generated/types.hpp"
#include "quorvel/error.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// Validation.

// The canonical (real) path of a folder that may serve as a project folder: one that exists and can be opened. `home` is $HOME as the process
// sees it, if set: the home folder itself is refused, as is "/". Errors are of kind executor.
[[nodiscard]] Result<std::filesystem::path> validate_project_folder(
    std::string_view text, std::optional<std::string> const& home);

// The binding file that ties a project folder to an account and a fixed id.

inline constexpr std::string_view BINDING_FILE = ".vfx/product-execution/binding.json";
// A binding file is never this large; a bigger one is not read.
inline constexpr std::size_t MAX_BINDING_SIZE = 64 * 1024;

struct Binding {
    std::string user_id;
    std::string workspace_id;
};

enum class BindingState {
    // No readable regular file (missing, a folder, a FIFO or device, no access).
    Absent,
    Read,
    // A regular file that is too large or not a valid binding.
    Damaged,
};

struct BindingFile {
    BindingState state { BindingState::Absent };
    Binding binding;
};

// Reads `<folder>/.vfx/product-execution/binding.json` without ever blocking: a FIFO or device there counts
// as absent, and only regular files of at most MAX_BINDING_SIZE bytes are read.
BindingFile read_binding_file(std::filesystem::path const& folder);
// The text of a binding: an object with "user_id" and "workspace_id" (each exactly once, other keys
// skipped) or an array of exactly those two strings. Strict JSON, no byte-order mark, UTF-8 only.
std::optional<Binding> parse_binding(std::string_view text);
// An id safe to keep and to hand on: 1 to 64 of [A-Za-z0-9_-], not starting with "-" (UUIDs included).
bool is_plausible_workspace_id(std::string_view id);

// A new random version 4 UUID, lowercase and hyphenated.
std::string new_workspace_id();

// Registration and lookups. These take no lock: callers that change the store hold its lock and save it.

// Registers (or refreshes) the account's record for the folder and makes it active; answers a copy.
// The store changes only on success.
[[nodiscard]] Result<Workspace> register_folder(WorkspaceStore& store, std::string_view path_text,
    std::string const& account_id, std::optional<std::string> const& home);

// The first record with exactly this id, or null.
Workspace const* find_workspace(std::vector<Workspace> const& workspaces, std::string_view id);
Workspace* find_workspace(std::vector<Workspace>& workspaces, std::string_view id);
// not_found "That project folder isn't on this computer." unless the record exists and is the account's.
[[nodiscard]] Result<void> ensure_own_workspace(Workspace const* workspace, std::string_view account_id);

// Makes the first record with the id active, refreshing `last_used_at` and `available`; answers a copy.
[[nodiscard]] Result<Workspace> select_workspace(WorkspaceStore& store, std::string_view id);

// Copies of the account's records in store order.
std::vector<Workspace> own_workspaces(std::vector<Workspace> const& workspaces, std::string_view account_id);
// The account's records, most recently used first; equal times keep store order.
std::vector<Workspace> sort_workspaces_by_last_used(std::vector<Workspace> const& workspaces, std::string_view account_id);

// Whether the path names a directory now (links followed; anything unexaminable is no directory).
bool is_existing_directory(std::filesystem::path const& path);

inline constexpr char const* NOT_ON_THIS_COMPUTER = "That project folder isn't on this computer.";

}
