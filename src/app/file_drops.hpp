#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/state/app_handle.hpp"
#include "services/state/quorvel.hpp"
#include "quorvel/attachments/names.hpp"
#include "quorvel/guarded.hpp"

namespace quorvel {

inline constexpr char const* FILES_DRAGGING_EVENT = "quorvel://files-dragging";
inline constexpr char const* FILES_DROPPED_EVENT = "quorvel://files-dropped";
inline constexpr std::size_t MAX_DROPPED_PATHS = 20;

// What a stored drop tells the page: the drop id and one display name per kept path. Never the paths.
struct DropResult {
    std::string drop_id;
    std::vector<std::string> names;
};

// A random version-4 UUID in lower-case hyphenated form, from the kernel's random source. Called in the drop
// handler, so it cannot throw.
std::string new_drop_id() noexcept;

// The display name of a dropped path: its last component, "attachment" when it has none ("/").
std::string dropped_path_name(std::filesystem::path const& path);

void emit_files_dragging(AppHandle& app, std::size_t count);
// Keeps the first 20 paths under a new drop id, replacing whatever the slot held.
DropResult store_dropped_files(Guarded<std::optional<PendingDrop>>& slot, std::vector<std::filesystem::path> paths);
void emit_files_dropped(AppHandle& app, DropResult result);
nlohmann::ordered_json files_dropped_payload(DropResult const& result);

// The main window's drag and drop, called by the shell on the GTK thread. Other windows' drags are not passed.
void on_drag_enter(AppHandle& app, std::size_t count);
void on_drag_leave(AppHandle& app);
void on_drop(AppHandle& app, std::vector<std::filesystem::path> paths);

}
