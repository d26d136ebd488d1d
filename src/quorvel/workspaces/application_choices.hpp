#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/error.hpp"
#include "quorvel/workspaces/store.hpp"

namespace quorvel {

// The applications a choice can be made for; no other id is ever written into the store, since the ids
// later become parts of environment variable names.
inline constexpr std::array<std::string_view, 5> APPLICATION_IDS { "maya", "blender", "houdini", "nuke", "unreal" };

bool is_application_id(std::string_view id);

// Sets (or, for none or blank text, removes) the executable chosen for an application. The text is kept trimmed,
// not canonicalized; it must be absolute and name an existing regular file. The caller holds the store lock and saves.
[[nodiscard]] Result<void> set_application_path(
    WorkspaceStore& store, std::string_view application_id, std::optional<std::string_view> path);

// Turns an application off (or on again) on this computer. The caller holds the store lock and saves.
[[nodiscard]] Result<void> set_application_off(WorkspaceStore& store, std::string_view application_id, bool off);

}
