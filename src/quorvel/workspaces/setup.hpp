#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "generated/types.hpp"
#include "quorvel/error.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// Where the desktop keeps the user's folders; asked only when needed.
struct KnownFolders {
    std::function<std::optional<std::filesystem::path>()> documents;
    std::function<std::optional<std::filesystem::path>()> home;
};

inline constexpr char const* PROJECTS_FOLDER_NAME = "Quorvel";

// The chosen projects root as stored (it need not exist), else Documents/Quorvel, else home/Quorvel; storage
// "Can't find your Documents folder." when neither folder is known. Creates nothing.
[[nodiscard]] Result<std::filesystem::path> resolve_projects_root(WorkspaceStore const& store, KnownFolders const& folders);

// What the setup commands answer for the account; adds no record.
[[nodiscard]] Result<SetupStatus> setup_view(
    WorkspaceStore const& store, std::string const& account_id, KnownFolders const& folders);

}
