#pragma once

// GTK side of ShellApp, shared by the files of the shell only.

#include <map>
#include <optional>

#include <gtk/gtk.h>
#include <spdlog/sinks/sink.h>
#include <webkit2/webkit2.h>

#include "app/file_drag_steps.hpp"
#include "shell/event_registry.hpp"
#include "shell/page_revival.hpp"
#include "shell/shell_app.hpp"

namespace quorvel::shell {

struct ShellWindow {
    std::string label;
    std::uint32_t number = 0;                    // The order of creation; picks the window's page callback ids.
    GtkWindow* window = nullptr;                 // Owned by GTK's toplevel list until destroyed.
    WebKitWebView* view = nullptr;               // Owned by `window`.
    WebKitUserContentManager* content = nullptr; // Owned by `view`.
    std::string page;                            // The address of the window's page.
    // The page's web process ended and the page has not been asked for again yet.
    bool page_ended = false;
    PageRevival revival;
    bool drops = false;
    // The view's page has the page bytes module (shell/page_bytes.hpp).
    bool page_bytes = false;
    // File drag state of the view.
    FileDragSteps drag;
    // Followed from GTK's configure and state events.
    WindowState state;
    // The latest pointer press on the page: a window move the page asks for starts from it.
    struct Press {
        guint button = 0;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press;
    // Frameless and resizable: the page edge doubles as the resize border.
    bool resize_band = false;
    GdkCursor* band_cursor = nullptr; // The cursor shown over the band; null off it.
};

// The answer of a shell command.
struct ShellAnswer {
    enum class Kind {
        Ok,
        Error,
        Refused,
    };
    Kind kind;
    std::string json; // Ok/Error: JSON text; Refused: the message.

    static ShellAnswer ok(nlohmann::ordered_json const& value) { return { Kind::Ok, value.dump() }; }
    static ShellAnswer refused(std::string message) { return { Kind::Refused, std::move(message) }; }
};

struct ShellApp::Impl {
    ShellApp* self = nullptr;
    ShellOptions options;
    WebKitWebContext* context = nullptr; // Shared by every view, so storage is shared.
    // Set when the views must not composite through the GPU driver (it rasterises on the CPU).
    bool software_painting = false;
    std::map<std::string, std::unique_ptr<ShellWindow>, std::less<>> windows;
    EventRegistry events;
    GMainLoop* loop = nullptr;
    std::function<void(RunEvent const&)> on_event;
    int exit_code = 0;
    bool exiting = false;
    std::vector<guint> signal_sources;
    GList* default_icons = nullptr; // GdkPixbuf list.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    spdlog::sink_ptr log_sink;
    // The pages of further windows (label, address) wait for the main page's first load: they share its web
    // process, and loading them alongside it would hold up the window the artist is waiting for.
    bool main_page_loaded = false;
    std::vector<std::pair<std::string, std::string>> waiting_pages;
    // The message shown when the main page ended again right after it was loaded; null when none is shown.
    GtkWidget* page_end_message = nullptr;

    ShellWindow* window(std::string_view label) const;
    ShellWindow* window_of(WebKitWebView* view) const;
    void deliver(RunEvent event);
    void evaluate(ShellWindow& window, std::string const& script);
    void emit_to(
        std::string_view event, nlohmann::ordered_json const& payload, std::optional<EventTarget> const& target);
    void request_exit(int code);
    // The main window's start colour on its view, until its page has loaded.
    void paint_start_colour(ShellWindow& window);
};

// The custom scheme of the app origin on `context`.
void register_app_scheme(WebKitWebContext* context);
// The bridge of one window's view: the injected script and the message handler.
void install_bridge(ShellApp::Impl& impl, ShellWindow& window);
// Refuses navigation away from the app origin, new windows and permission requests.
void install_guards(ShellApp::Impl& impl, ShellWindow& window);
// Loads a window's page again when its web process ends (shell/page_revival.hpp).
void install_page_revival(ShellApp::Impl& impl, ShellWindow& window);
// File drag and drop that never reaches the web view.
void install_drops(ShellApp::Impl& impl, ShellWindow& window);
// Frameless window handling: resizing from the border band, the press a page-started move begins from, and
// "quorvel://window-state" {maximized, minimized, fullscreen} to the window's listeners on every state change.
void install_window_handling(ShellApp::Impl& impl, ShellWindow& window);
inline constexpr char const* WINDOW_STATE_EVENT = "quorvel://window-state";
nlohmann::ordered_json window_state_payload(GtkWindow* window);
// Reads the page's direction and theme and makes the window's native pieces (menu bar, dialogs) follow them.
void follow_page_look(ShellApp::Impl& impl, ShellWindow& window);
// "plugin:window|<command>" for the window `caller`, already granted.
ShellAnswer window_command(ShellApp::Impl& impl, std::string_view caller, std::string_view command,
    nlohmann::json const& args);
// "plugin:log|log": a page's record, written to the native log at its level.
ShellAnswer log_command(std::string_view caller, nlohmann::json const& args);
// A "plugin:<plugin>|<command>" call of the window `caller`, already granted.
ShellAnswer run_shell_command(ShellApp::Impl& impl, std::string_view caller, std::string_view plugin,
    std::string_view command, nlohmann::json const& args);
// True for a URI of the app origin; false for none.
inline bool is_app_origin(char const* uri) { return uri && is_app_origin(std::string_view(uri)); }

}
