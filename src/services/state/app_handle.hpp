#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clipboard.hpp"
#include "platform/file_manager.hpp"
#include "quorvel/notifications/notification_service.hpp"
#include "quorvel/quick_pane_placement.hpp"

namespace quorvel {

class Quorvel;

// What a native open dialog asks for.
enum class PickTarget {
    Folder,
    File,
};
// Receives the chosen path, or none when the dialog was cancelled.
using PickDone = std::move_only_function<void(std::optional<std::filesystem::path>)>;
// Receives the chosen files' local paths; empty when the dialog was cancelled.
using PickFilesDone = std::move_only_function<void(std::vector<std::filesystem::path>)>;

// The application as commands see it: the shell's services (events, channels, paths, opener, exit) and
// its managed state. The GTK shell implements it for the windows; `HeadlessApp` serves the dev CLI and tests.
// Safe to use from any thread.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    virtual ~AppHandle() = default;

    // Emits a named event with its payload to every window.
    virtual void emit(std::string_view event, nlohmann::ordered_json const& payload) = 0;
    // Sends one frame ({"index", "message"} or {"index", "end"}) to the page's channel `id`.
    virtual void send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame) = 0;
    // False once the page that made channel `id` can no longer receive its frames.
    virtual bool channel_receiving(std::uint32_t /*id*/) const { return true; }

    // Shell path service; errors are the shell's texts.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> resources_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> log_dir() const = 0;

    // Known folders: $HOME when set, and Documents (XDG_DOCUMENTS_DIR from user-dirs.dirs, else $HOME).
    virtual std::optional<std::string> home_dir() const;
    virtual std::optional<std::filesystem::path> documents_dir() const;

    // Shows the native open dialog with `title` for a folder or one file and returns at once; `done` runs exactly
    // once, on any thread, with the choice. Without a dialog of its own the application answers "cancelled".
    // Commands await it through `pick_path` (services/desktop/pick_path.hpp).
    virtual void pick_path(std::string title, PickTarget target, PickDone done);
    // The same dialog for several files at once. Commands await it through `pick_files` (services/desktop/pick_path.hpp).
    virtual void pick_files(std::string title, PickFilesDone done);

    // The shell's windows by label, for the quick pane. Call on the GTK thread. A headless application has none:
    // visibility is none and the operations answer "window not found".
    virtual std::optional<bool> window_visible(std::string_view label) const;
    virtual std::expected<void, std::string> hide_window(std::string_view label);
    virtual std::expected<void, std::string> show_window(std::string_view label);
    // Gives the window the keyboard focus, with the time of the user action that asked for it.
    virtual std::expected<void, std::string> give_focus(std::string_view label);
    // Moves the window's outer top-left corner, in physical pixels.
    virtual std::expected<void, std::string> set_window_position(std::string_view label, std::int32_t x, std::int32_t y);
    // The pointer and the monitors, in physical pixels. A headless application has no display: errors and none.
    virtual std::expected<std::pair<double, double>, std::string> cursor_position() const;
    // None when the point lies on no monitor.
    virtual std::expected<std::optional<MonitorGeometry>, std::string> monitor_from_point(std::int32_t x, std::int32_t y) const;
    virtual std::optional<MonitorGeometry> primary_monitor() const;

    // Hands a link or a file path to the desktop's default application; returns once it is handed over.
    virtual std::expected<void, std::string> open_with_default_app(std::string const& url_or_path) = 0;

    // The desktop's notification service (the freedesktop one on the session bus unless overridden).
    virtual std::shared_ptr<NotificationService> notification_service() const;

    // The desktop's file manager, for showing a file in its folder (the freedesktop one unless overridden).
    virtual std::shared_ptr<platform::FileManager> file_manager() const;

    // The desktop clipboard for pasting; an application without a display has an empty one.
    virtual std::shared_ptr<platform::ClipboardReader> clipboard() const;

    // Ends the application's event loop with an exit code.
    virtual void exit(int code) = 0;

    // The managed app state, once setup has stored it.
    std::shared_ptr<Quorvel> state() const
    {
        std::lock_guard lock { m_state_mutex };
        return m_state;
    }
    void manage(std::shared_ptr<Quorvel> state)
    {
        std::lock_guard lock { m_state_mutex };
        m_state = std::move(state);
    }

private:
    mutable std::mutex m_state_mutex;
    std::shared_ptr<Quorvel> m_state;
};

}
