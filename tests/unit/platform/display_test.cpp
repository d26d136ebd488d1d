// Needs an X display: run under xvfb-run (see run_display_tests.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "app/headless_app.hpp"
#include "services/desktop/pick_path.hpp"
#include "platform/gpu_rendering.hpp"
#include "platform/gtk_path_dialog.hpp"
#include "platform/x11_global_shortcut.hpp"
#include "support/test_app.hpp"

// After the project's headers: Xlib defines macros (None, Always) that clash with their names.
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel::platform {
namespace {

// Runs the GTK loop on this (the GTK) thread until `done` holds or the time is up. The limit only ends a test
// that would otherwise hang: a virtual display under a sanitizer build on a busy machine takes seconds to show a
// dialog.
bool iterate_until(std::function<bool()> done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Each of `keys` is one key combination, pressed and released in turn with no pause.
bool run_xdotool(std::vector<char const*> keys)
{
    std::vector<gchar*> argv { const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"), const_cast<gchar*>("--delay"),
        const_cast<gchar*>("0") };
    for (auto const* key : keys)
        argv.push_back(const_cast<gchar*>(key));
    argv.push_back(nullptr);
    GPid pid = 0;
    bool finished = false;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
            nullptr, &pid, nullptr))
        return false;
    g_child_watch_add(
        pid, [](GPid child, gint, gpointer data) { *static_cast<bool*>(data) = true; g_spawn_close_pid(child); }, &finished);
    return iterate_until([&] { return finished; });
}

bool run_xdotool(char const* keys) { return run_xdotool(std::vector { keys }); }

class Display : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display; run under xvfb-run"; }
};

TEST_F(Display, GrabbedShortcutReachesItsHandlerOncePerPress)
{
    auto service = X11GlobalShortcuts::create();
    ASSERT_TRUE(service.has_value()) << service.error();
    auto accelerator = parse_accelerator("CommandOrControl+Shift+.");
    ASSERT_TRUE(accelerator.has_value());
    int presses = 0;
    int releases = 0;
    ASSERT_TRUE((*service)->register_shortcut(*accelerator, [&](ShortcutState state) {
        (state == ShortcutState::Pressed ? presses : releases)++;
    }).has_value());
    // Pressed after a combination that must not reach the handler: once its press is in, so would the other's be.
    auto marker = parse_accelerator("CommandOrControl+Shift+,");
    ASSERT_TRUE(marker.has_value());
    int marks = 0;
    ASSERT_TRUE((*service)->register_shortcut(*marker, [&](ShortcutState state) {
        marks += state == ShortcutState::Pressed;
    }).has_value());

    ASSERT_TRUE(run_xdotool("ctrl+shift+period"));
    EXPECT_TRUE(iterate_until([&] { return releases == 1; }));
    EXPECT_EQ(presses, 1);

    // Num Lock on: the grab still matches.
    ASSERT_TRUE(run_xdotool("Num_Lock"));
    ASSERT_TRUE(run_xdotool("ctrl+shift+period"));
    EXPECT_TRUE(iterate_until([&] { return releases == 2; }));
    ASSERT_TRUE(run_xdotool("Num_Lock"));

    // Other modifiers are another shortcut.
    ASSERT_TRUE(run_xdotool({ "ctrl+period", "ctrl+shift+comma" }));
    ASSERT_TRUE(iterate_until([&] { return marks == 1; }));
    EXPECT_EQ(presses, 2);

    ASSERT_TRUE((*service)->unregister_shortcut(*accelerator).has_value());
    ASSERT_TRUE(run_xdotool({ "ctrl+shift+period", "ctrl+shift+comma" }));
    ASSERT_TRUE(iterate_until([&] { return marks == 2; }));
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE((*service)->unregister_shortcut(*accelerator).has_value());
}

TEST_F(Display, AShortcutHeldByAnotherProgramIsRefused)
{
    ::Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    KeyCode keycode = XKeysymToKeycode(other, XK_k);
    XGrabKey(other, keycode, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);

    auto service = X11GlobalShortcuts::create();
    ASSERT_TRUE(service.has_value()) << service.error();
    auto accelerator = parse_accelerator("Ctrl+Alt+K");
    ASSERT_TRUE(accelerator.has_value());
    auto refused = (*service)->register_shortcut(*accelerator, [](ShortcutState) { });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "another program holds this key combination");

    XCloseDisplay(other); // Its grabs go with it.
    EXPECT_TRUE((*service)->register_shortcut(*accelerator, [](ShortcutState) { }).has_value());
}

// Two quick presses where the first one opens a window, as the quick pane shortcut does: the second press must
// still reach the handler, which needs the first press's release to have been seen.
TEST_F(Display, QuickPressesThatOpenAWindowAreAllSeen)
{
    auto service = X11GlobalShortcuts::create();
    ASSERT_TRUE(service.has_value()) << service.error();
    auto accelerator = parse_accelerator("CommandOrControl+Shift+.");
    ASSERT_TRUE(accelerator.has_value());
    GtkWidget* pane = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(pane), 200, 100);
    int presses = 0;
    int releases = 0;
    ASSERT_TRUE((*service)->register_shortcut(*accelerator, [&](ShortcutState state) {
        if (state == ShortcutState::Released) {
            ++releases;
            return;
        }
        // Toggles the window the way the quick pane's shortcut does.
        if (++presses % 2 == 1)
            gtk_window_present(GTK_WINDOW(pane));
        else
            gtk_widget_hide(pane);
    }).has_value());

    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(run_xdotool({ "ctrl+shift+period", "ctrl+shift+period" }));
        EXPECT_TRUE(iterate_until([&] { return presses == 2 * round && releases == 2 * round; }))
            << "round " << round << ": " << presses << " presses, " << releases << " releases";
    }
    EXPECT_FALSE(gtk_widget_get_visible(pane));
    gtk_widget_destroy(pane);
}

GtkWidget* find_file_chooser()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    g_list_free(windows);
    return found;
}

// Declared after the pool and the futures a dialog answers to: when a test ends half-way, cancels every chooser
// it left open while they are still alive, so no late answer reaches a finished test's pool or the next test.
class ChoosersClosedAtEnd {
public:
    ChoosersClosedAtEnd() = default;
    ChoosersClosedAtEnd(ChoosersClosedAtEnd const&) = delete;
    ChoosersClosedAtEnd& operator=(ChoosersClosedAtEnd const&) = delete;
    ~ChoosersClosedAtEnd()
    {
        // A dialog asked for but not shown yet is shown first, then cancelled with the others.
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        while (GtkWidget* dialog = find_file_chooser()) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            if (!iterate_until([dialog] { return find_file_chooser() != dialog; }))
                break;
        }
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
    }
};

// The shell's side of the dialog service, as the GTK application handle provides it.
class DialogApp final : public AppHandle {
public:
    void emit(std::string_view, nlohmann::ordered_json const&) override { }
    void send_channel_frame(std::uint32_t, nlohmann::ordered_json const&) override { }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override { return std::unexpected("none"); }
    std::expected<std::filesystem::path, std::string> resources_dir() const override { return std::unexpected("none"); }
    std::expected<std::filesystem::path, std::string> log_dir() const override { return std::unexpected("none"); }
    std::expected<void, std::string> open_with_default_app(std::string const&) override { return {}; }
    void exit(int) override { }
    void pick_path(std::string title, PickTarget target, PickDone done) override
    {
        show_path_dialog(std::move(title), target == PickTarget::Folder ? PathDialogKind::Folder : PathDialogKind::File,
            std::move(done));
    }
};

TEST_F(Display, PickPathWaitsOnThePoolWithoutBlockingIt)
{
    testing::TempDir folder;
    auto chosen_file = folder.path() / "model.blend";
    std::ofstream(chosen_file) << "x";
    auto app = std::make_shared<DialogApp>();
    asio::thread_pool pool { 1 };
    std::future<std::optional<std::filesystem::path>> cancelled, picked;
    ChoosersClosedAtEnd closed_at_end;

    // Cancel answers none.
    cancelled = asio::co_spawn(pool, pick_path(*app, "Locate the app", PickTarget::File), asio::use_future);
    ASSERT_TRUE(iterate_until([] { return find_file_chooser() != nullptr; }));
    GtkWidget* dialog = find_file_chooser();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Locate the app");
    // The pool's only thread is free while the dialog is open.
    auto other = asio::co_spawn(pool, []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(iterate_until([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(cancelled.get());

    // A choice answers its path.
    picked = asio::co_spawn(pool, pick_path(*app, "Locate the app", PickTarget::File), asio::use_future);
    ASSERT_TRUE(iterate_until([] { return find_file_chooser() != nullptr; }));
    dialog = find_file_chooser();
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), chosen_file.c_str());
    // The chooser selects the file once it has loaded its folder.
    ASSERT_TRUE(iterate_until([&] {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        bool selected = name && chosen_file == name;
        g_free(name);
        return selected;
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(iterate_until([&] { return picked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto path = picked.get();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, chosen_file);
    pool.join();
}

// The dialog stays with the app's window and opens where the artist is asked to look: in the offered folder, or
// in its parent while that folder is not made yet.
TEST_F(Display, APathDialogHasAnOwnerAndAStartingFolder)
{
    testing::TempDir folder;
    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(owner);
    std::optional<std::optional<std::filesystem::path>> answer;
    ChoosersClosedAtEnd closed_at_end;
    show_path_dialog("Choose the projects folder", PathDialogKind::Folder,
        [&](std::optional<std::filesystem::path> chosen) { answer = std::move(chosen); }, post_to_gtk,
        DialogPlace { [owner]() -> void* { return owner; }, folder.path() / "not-made-yet" });
    ASSERT_TRUE(iterate_until([] { return find_file_chooser() != nullptr; }));
    GtkWidget* dialog = find_file_chooser();
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(owner));
    std::string current;
    iterate_until([&] {
        gchar* name = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        current = name ? name : "";
        g_free(name);
        return !current.empty();
    });
    EXPECT_EQ(current, folder.path().string());
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(iterate_until([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
    gtk_widget_destroy(owner);
}

// A virtual X server offers no direct rendering: OpenGL there rasterises on the CPU whatever the machine has.
TEST_F(Display, AVirtualServerOffersNoGpuRendering)
{
    EXPECT_FALSE(display_offers_gpu_rendering());
}

}
}
