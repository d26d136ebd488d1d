#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/state/app_handle.hpp"
#include "config/app_config.hpp"
#include "shell/app_origin.hpp"
#include "app/window_state.hpp"

namespace quorvel::shell {

struct ShellOptions {
    // Lets a WebDriver session drive the main window; only honoured in builds with automation support.
    bool automation = false;
};

enum class RunEventKind {
    Ready,
    ExitRequested,
    // The loop has ended; the last event.
    Exit,
    WindowDestroyed,
    // File drag and drop over a window with drops on; `paths` holds the dragged files.
    DragEntered,
    DragLeft,
    Dropped,
    Focused,
    Blurred,
    // A window's page began listening to the event named `name`.
    Listening,
    // A window's kept state (its size, position, maximized or full screen) changed.
    WindowStateChanged,
};

struct RunEvent {
    RunEventKind kind;
    std::string label {};
    std::vector<std::string> paths {};
    std::string name {};
};

using UiTask = std::move_only_function<void()>;

// Runs `task` on the GTK thread; safe from any thread. Always queues and never waits.
void post_to_ui(UiTask task);
bool is_ui_thread();

// The GTK application: its windows, their web views, the bridge, and the application as commands see it.
// Create, use and destroy on the GTK thread; the AppHandle methods are safe from any thread.
class ShellApp final : public AppHandle {
public:
    // Fails with a clear text when no display can be opened.
    [[nodiscard]] static std::expected<std::shared_ptr<ShellApp>, std::string> create(ShellOptions options);
    ~ShellApp() override;

    // AppHandle.
    void emit(std::string_view event, nlohmann::ordered_json const& payload) override;
    void send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<std::filesystem::path, std::string> resources_dir() const override;
    std::expected<std::filesystem::path, std::string> log_dir() const override;
    std::expected<void, std::string> open_with_default_app(std::string const& url_or_path) override;
    void pick_path(std::string title, PickTarget target, PickDone done) override;
    void pick_files(std::string title, PickFilesDone done) override;
    std::shared_ptr<platform::ClipboardReader> clipboard() const override;
    void exit(int code) override;

    // Windows, GTK thread only.
    [[nodiscard]] std::expected<void, std::string> create_window(config::WindowConfig const& config);
    bool has_window(std::string_view label) const;
    std::optional<bool> window_visible(std::string_view label) const override;
    std::expected<void, std::string> hide_window(std::string_view label) override;
    std::expected<void, std::string> show_window(std::string_view label) override;
    std::expected<void, std::string> give_focus(std::string_view label) override;
    std::expected<void, std::string> set_window_position(std::string_view label, std::int32_t x, std::int32_t y) override;
    std::expected<std::pair<double, double>, std::string> cursor_position() const override;
    std::expected<std::optional<MonitorGeometry>, std::string> monitor_from_point(std::int32_t x, std::int32_t y) const override;
    std::optional<MonitorGeometry> primary_monitor() const override;
    // Shows, unminimizes and focuses.
    bool focus_window(std::string_view label);
    // The window's icon list, smallest first, as PNG images; applied to every window made afterwards.
    void set_default_icon(std::vector<std::span<unsigned char const>> const& pngs);
    // The window's last known state (followed while it lives, kept after it is destroyed); none for an
    // unknown window.
    std::optional<WindowState> window_state(std::string_view label) const;
    // Handles the window events the display has sent and the loop has not: a move made just before a SIGTERM is
    // then in `window_state`. Only the display's events run, none of the loop's other sources.
    void take_pending_window_events();
    // Puts a window into a saved state: size, position, maximized, fullscreen, decorations. A saved hidden state is
    // not applied, so that a start never leaves the app without a visible window.
    void restore_window_state(std::string_view label, WindowState const& state);
    // The native GtkWindow, for the platform pieces that need it (path dialogs, window state); null when absent.
    void* native_window(std::string_view label) const;

    // Runs the event loop on this thread: `on_ready` once the loop runs, then every run event to `on_event`.
    // Answers the exit code. SIGTERM and SIGINT end the loop as an exit request with code 0.
    int run(std::function<void()> on_ready, std::function<void(RunEvent const&)> on_event);

    struct Impl;
    // For the shell's own files.
    Impl& impl() { return *m_impl; }

private:
    explicit ShellApp(ShellOptions options);
    // The main GtkWindow when a dialog opens, for dialogs to stay above it.
    std::function<void*()> main_window_provider() const;
    std::unique_ptr<Impl> m_impl;
};

}
