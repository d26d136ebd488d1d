#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

enum class PathDialogKind {
    Folder,
    File,
};

// Receives the chosen path, or none when the dialog was cancelled or never shown.
using PathDialogDone = std::move_only_function<void(std::optional<std::filesystem::path>)>;
// Queues a job for the GTK thread. A job it drops without running must be destroyed, not leaked.
using GtkJob = std::move_only_function<void()>;
using GtkPoster = std::function<void(GtkJob)>;

// Where a dialog opens: transient for (and centred on) the window `parent` answers on the GTK thread, when it
// answers one, and in `start_folder` when that exists.
struct DialogPlace {
    std::function<void*()> parent; // A GtkWindow*, or null.
    std::optional<std::filesystem::path> start_folder;
};

// Queues `job` on the GTK main context through an idle source; safe from any thread, never waits.
void post_to_gtk(GtkJob job);

// Shows a GtkFileChooserNative with `title` (no filters; owner and starting folder from `place`) from the GTK
// thread and returns at once. `done` runs exactly once: with the choice, with none on cancel, and with none
// when the job is destroyed without reaching the GTK thread. Safe from any thread.
void show_path_dialog(std::string title, PathDialogKind kind, PathDialogDone done, GtkPoster const& post = post_to_gtk,
    DialogPlace place = {});

// Receives the chosen files' local paths; empty when the dialog was cancelled or never shown.
using FilesDialogDone = std::move_only_function<void(std::vector<std::filesystem::path>)>;
// The open dialog with several files selectable (local files only); otherwise as show_path_dialog.
void show_files_dialog(std::string title, FilesDialogDone done, GtkPoster const& post = post_to_gtk, DialogPlace place = {});

}
