// The GTK clipboard reader as a Wayland client, against owners that are huge, endless, silent or replaced: the tests
// start their own compositor (cage, weston or mutter on an X server of their own: a compositor tells the selection
// only to a client with the keyboard, and the headless backends have no keyboard) and a small Wayland client of the
// tests (tests/fakes/wl_clipboard_owner.cpp) owns the clipboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/selection_source.hpp"
#include "support/child_peak_memory.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

namespace quorvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The pipes this process holds open, by the kernel's name for each ("pipe:[inode]").
std::vector<std::string> own_pipes()
{
    std::vector<std::string> pipes;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.native().starts_with("pipe:"))
            pipes.push_back(target.native());
    }
    std::ranges::sort(pipes);
    return pipes;
}

// The pipes opened between two looks at this process's own.
std::vector<std::string> pipes_opened(std::vector<std::string> const& before, std::vector<std::string> const& after)
{
    std::vector<std::string> opened;
    std::ranges::set_difference(after, before, std::back_inserter(opened));
    return opened;
}

bool holds_none_of(std::vector<std::string> const& pipes)
{
    auto const now = own_pipes();
    return std::ranges::none_of(pipes, [&](auto const& pipe) { return std::ranges::binary_search(now, pipe); });
}

// Room a loaded machine needs beyond a limit before the answer is in.
constexpr auto MARGIN = seconds(4);

bool iterate_until(std::function<bool()> const& done, Clock::duration limit = seconds(60))
{
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// A child process started with `argv`, its output read without waiting; stopped when dropped.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        std::vector<gchar*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        GError* error = nullptr;
        // A group of its own: whatever it starts (a compositor's helper programs) is stopped with it.
        m_started = g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
            [](gpointer) { ::setpgid(0, 0); }, nullptr, &m_pid,
            nullptr, &m_output, nullptr, &error);
        g_clear_error(&error);
        if (m_started)
            ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
    }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;
    ~Child() { stop(); }
    bool started() const { return m_started; }
    // Whether it was started and has not ended yet.
    bool running()
    {
        if (!m_started || m_ended)
            return false;
        m_ended = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return !m_ended;
    }
    void stop()
    {
        if (std::exchange(m_started, false)) {
            ::kill(-m_pid, SIGTERM);
            if (!m_ended)
                ::waitpid(m_pid, nullptr, 0);
            ::close(m_output);
        }
    }
    // The first line the child printed, once it is whole.
    std::string first_line()
    {
        said("");
        auto const end = m_printed.find('\n');
        return end == std::string::npos ? std::string {} : m_printed.substr(0, end);
    }
    // Whether the child has printed `line` so far.
    bool said(std::string const& line)
    {
        char buffer[256];
        for (ssize_t count; m_started && (count = ::read(m_output, buffer, sizeof buffer)) > 0;)
            m_printed.append(buffer, static_cast<std::size_t>(count));
        return m_printed.find(line + "\n") != std::string::npos;
    }

private:
    bool m_started { false };
    bool m_ended { false };
    GPid m_pid { -1 };
    int m_output { -1 };
    std::string m_printed;
};

// One read's answer and how long after its asking it came.
template <typename Value>
struct Answer {
    Clock::time_point asked { Clock::now() };
    std::optional<Value> value;
    Clock::duration took {};
    void operator()(Value given)
    {
        took = Clock::now() - asked;
        value = std::move(given);
    }
    bool in() const { return value.has_value(); }
};

using Names = std::optional<std::vector<std::string>>;

#ifdef __SANITIZE_ADDRESS__
constexpr std::uint64_t SANITIZER_SHADOW_OF_BOUND = MAX_CLIPBOARD_IMAGE_BYTES / 8;
#else
constexpr std::uint64_t SANITIZER_SHADOW_OF_BOUND = 0;
#endif

class WaylandClipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_runtime = std::filesystem::temp_directory_path() / ("quorvel-wayland-" + std::to_string(::getpid()));
        std::filesystem::create_directories(s_runtime);
        // The compositor may run as another user (below): the folder is its too.
        std::filesystem::permissions(s_runtime, std::filesystem::perms::all);
        ::setenv("XDG_RUNTIME_DIR", s_runtime.c_str(), 1);
        ::setenv("GDK_BACKEND", "wayland", 1);
        // Its own X server, open to any local client: the compositor shows its output there and takes its keyboard
        // from it.
        s_x_server = new Child({ "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24" });
        std::string number;
        if (!s_x_server->started() || !iterate_until([&] { return !(number = s_x_server->first_line()).empty(); }, seconds(30)))
            return;
        std::string name;
        if (s_compositor_kind == "mutter") {
            // Nested on the X server, which gives its seat a keyboard (its headless backend has none), on a bus of its
            // own (it will not start without one; the bus goes after it, or its last calls wait on a bus that is
            // gone), with its settings in memory.
            s_bus = new Child({ "dbus-daemon", "--config-file=" QUORVEL_PRIVATE_BUS_CONFIG, "--nofork", "--print-address=1" });
            std::string bus;
            if (!iterate_until([&] { return !(bus = s_bus->first_line()).empty() || !s_bus->running(); }, seconds(30))
                || bus.empty())
                return;
            name = "quorvel-test";
            s_compositor = new Child({ "env", "-i",
                "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"),
                "HOME=" + s_runtime.string(), "XDG_RUNTIME_DIR=" + s_runtime.string(), "DISPLAY=:" + number,
                "DBUS_SESSION_BUS_ADDRESS=" + bus, "GSETTINGS_BACKEND=memory", "mutter", "--wayland", "--nested",
                "--no-x11", "--wayland-display=" + name });
            if (!iterate_until([&] { return std::filesystem::exists(s_runtime / name) || !s_compositor->running(); },
                    seconds(30))
                || !s_compositor->running())
                return;
        } else if (s_on_weston) {
            name = "quorvel-test";
            s_compositor = new Child({ "env", "DISPLAY=:" + number, "weston", "--backend=x11-backend.so", "--use-pixman",
                "--shell=kiosk-shell.so", "--socket=" + name, "--idle-time=0",
                "--log=" + (s_runtime / "weston.log").string() });
            if (!s_compositor->started()
                || !iterate_until([&] { return std::filesystem::exists(s_runtime / name); }, seconds(30)))
                return;
        } else {
            // cage refuses to run as root: as root, it runs as nobody.
            std::vector<std::string> compositor { "env", "-i",
                "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin"),
                "HOME=" + s_runtime.string(), "XDG_RUNTIME_DIR=" + s_runtime.string(), "DISPLAY=:" + number,
                "WLR_BACKENDS=x11", "WLR_RENDERER=pixman" };
            if (::geteuid() == 0)
                compositor.insert(compositor.end(), { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" });
            auto const name_file = s_runtime / "display-name";
            // Its one program names the display and ends with it.
            compositor.insert(compositor.end(), { "cage", "--", "sh", "-c",
                "echo \"$WAYLAND_DISPLAY\" > '" + name_file.string() + "'; while kill -0 $PPID; do sleep 1; done" });
            s_compositor = new Child(compositor);
            if (!s_compositor->started() || !iterate_until([&] {
                    std::ifstream in(name_file);
                    return static_cast<bool>(std::getline(in, name)) && !name.empty();
                }, seconds(30)))
                return;
        }
        ::setenv("WAYLAND_DISPLAY", name.c_str(), 1);
        if (!gtk_init_check(nullptr, nullptr) || !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()))
            return;
        // The reader is made before the window has the keyboard, as in the app.
        s_reader = new std::shared_ptr<ClipboardReader>(gtk_clipboard());
        (*s_reader)->watch_owner([] { ++s_owner_changes; });
        s_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show_all(s_window);
        s_ready = iterate_until([] { return gtk_window_is_active(GTK_WINDOW(s_window)); }, seconds(30));
    }
    static void TearDownTestSuite()
    {
        delete s_compositor;
        delete s_bus;
        delete s_x_server;
        std::error_code ignored;
        std::filesystem::remove_all(s_runtime, ignored);
    }
    void SetUp() override
    {
        if (!s_ready)
            GTEST_SKIP() << "no Wayland compositor with a keyboard for the tests (Xvfb and " << s_compositor_kind
                         << ", from scripts/deps.sh)";
    }

    // An owner started with `arguments`, once the app has been told it holds the clipboard.
    std::unique_ptr<Child> owner(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), QUORVEL_WL_CLIPBOARD_OWNER);
        auto const changes = s_owner_changes;
        auto child = std::make_unique<Child>(arguments);
        EXPECT_TRUE(child->started());
        // The owner's window took the keyboard to copy and gave it back: the compositor tells this window's process of
        // the copy then.
        EXPECT_TRUE(iterate_until([&] { return child->said("owning"); }, seconds(30)));
        EXPECT_TRUE(iterate_until(
            [&] { return s_owner_changes > changes && gtk_window_is_active(GTK_WINDOW(s_window)); }, seconds(30)));
        gdk_display_sync(gdk_display_get_default());
        return child;
    }
    ClipboardReader& reader() { return **s_reader; }
    std::shared_ptr<Answer<ClipboardImageRead>> image(ClipboardReader& from)
    {
        auto answer = std::make_shared<Answer<ClipboardImageRead>>();
        from.read_image([answer](ClipboardImageRead read) { (*answer)(std::move(read)); });
        return answer;
    }

    static inline std::filesystem::path s_runtime;
    static inline Child* s_x_server { nullptr };
    static inline Child* s_compositor { nullptr };
    static inline Child* s_bus { nullptr };
    static inline std::shared_ptr<ClipboardReader>* s_reader { nullptr };
    static inline GtkWidget* s_window { nullptr };
    static inline bool s_ready { false };
    // Run under weston or mutter instead (QUORVEL_TEST_COMPOSITOR=weston or mutter).
    static inline std::string const s_compositor_kind
        = std::getenv("QUORVEL_TEST_COMPOSITOR") ? std::getenv("QUORVEL_TEST_COMPOSITOR") : "cage";
    static inline bool const s_on_weston = s_compositor_kind == "weston";
    static inline int s_owner_changes { 0 };
};

TEST_F(WaylandClipboard, ACopiedPngIsReadWholeAndUnchanged)
{
    auto* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* png = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    std::string const expected(png, size);
    g_free(png);
    auto const path = s_runtime / "copied.png";
    std::ofstream(path, std::ios::binary) << expected;
    // Offered among other types, as image editors do; the reader asks for PNG.
    auto held = owner({ "--target", "text/plain", "--target", "image/png", "--target", "image/bmp", "--file", path.string(),
        "--piece", "100" });
    auto read = image(reader());
    ASSERT_TRUE(iterate_until([&] { return read->in(); }));
    ASSERT_TRUE(read->value->has_value()) << static_cast<int>(read->value->error());
    EXPECT_EQ((*read->value)->media_type, "image/png");
    EXPECT_EQ((*read->value)->bytes, expected);
    EXPECT_TRUE(iterate_until([&] { return held->said("sent"); }));
}

// Each kind of read answers once, from the copy GDK's data device was told; the reader makes no device of its own (the
// compositor hands a drag over the window to one device of the process, which must be GDK's for a drop to reach GTK).
TEST_F(WaylandClipboard, EachKindOfReadAnswersOnceFromTheCopyGdkWasTold)
{
    auto const path = s_runtime / "listed.txt";
    auto const uri = "file://" + path.string();
    std::ofstream(path, std::ios::binary) << uri << "\r\n";
    auto held = owner({ "--target", "text/uri-list", "--target", "image/png", "--file", path.string() });

    std::optional<Names> targets;
    reader().read_targets([&](Names given) { targets = std::move(given); });
    ASSERT_TRUE(iterate_until([&] { return targets.has_value(); }));
    ASSERT_TRUE(targets->has_value());
    for (auto const* type : { "image/png", "text/uri-list" })
        EXPECT_TRUE(std::ranges::find(**targets, type) != (*targets)->end()) << type;

    std::optional<Names> files;
    reader().read_files([&](Names given) { files = std::move(given); });
    ASSERT_TRUE(iterate_until([&] { return files.has_value(); }));
    ASSERT_TRUE(files->has_value());
    EXPECT_EQ(**files, std::vector<std::string> { path.string() });

    auto read = image(reader());
    ASSERT_TRUE(iterate_until([&] { return read->in(); }));
    ASSERT_TRUE(read->value->has_value()) << static_cast<int>(read->value->error());
    EXPECT_EQ((*read->value)->bytes, uri + "\r\n");
}

// A read may come while another program's window has the keyboard (the page asks what the clipboard offers when it
// loads). Mutter, given a new data device of a client without the keyboard, drops the client's earlier one (GDK's)
// from its lists: GTK's clipboard was told of no copy after, and drops over the window would stop reaching GTK.
TEST_F(WaylandClipboard, AReadWhileAnotherWindowHasTheKeyboardLeavesGtkItsClipboard)
{
    auto const before = s_runtime / "before.txt";
    std::ofstream(before, std::ios::binary) << "copied before";
    // Another program's copy, as the page sees when it loads.
    auto earlier = owner({ "--target", "text/plain;charset=utf-8", "--file", before.string() });
    Child holder({ QUORVEL_WL_CLIPBOARD_OWNER, "--target", "text/plain;charset=utf-8", "--file", before.string(),
        "--keep-window" });
    ASSERT_TRUE(iterate_until([&] { return holder.said("owning"); }, seconds(30)));
    ASSERT_TRUE(iterate_until([&] { return !gtk_window_is_active(GTK_WINDOW(s_window)); }, seconds(30)));
    std::optional<Names> targets;
    reader().read_targets([&](Names given) { targets = std::move(given); });
    ASSERT_TRUE(iterate_until([&] { return targets.has_value(); }));

    // The other window goes and the keyboard comes back: each copy made then reaches GTK's clipboard.
    holder.stop();
    ASSERT_TRUE(iterate_until([&] { return gtk_window_is_active(GTK_WINDOW(s_window)); }, seconds(30)));
    for (auto const* copied : { "copied after", "copied again" }) {
        auto const path = s_runtime / "after.txt";
        std::ofstream(path, std::ios::binary) << copied;
        auto held = owner({ "--target", "text/plain;charset=utf-8", "--file", path.string() });
        std::optional<std::string> text;
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, gchar const* given, gpointer data) {
                *static_cast<std::optional<std::string>*>(data) = given ? given : "(none)";
            },
            &text);
        ASSERT_TRUE(iterate_until([&] { return text.has_value(); }));
        EXPECT_EQ(*text, copied);
    }
}

TEST_F(WaylandClipboard, GtkOwnClipboardKeepsWorkingBesideTheReader)
{
    // Another program's text reaches GTK's clipboard.
    auto const path = s_runtime / "copied.txt";
    std::ofstream(path, std::ios::binary) << "copied elsewhere";
    auto held = owner({ "--target", "text/plain;charset=utf-8", "--file", path.string() });
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    std::optional<std::string> text;
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, gchar const* given, gpointer data) {
            *static_cast<std::optional<std::string>*>(data) = given ? given : "(none)";
        },
        &text);
    ASSERT_TRUE(iterate_until([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "copied elsewhere");
    // Text the app copies itself is the clipboard's for GTK and for the reader, which finds no image in it.
    auto const changes = s_owner_changes;
    gtk_clipboard_set_text(clipboard, "copied here", -1);
    ASSERT_TRUE(iterate_until([&] { return s_owner_changes > changes && held->said("cancelled"); }));
    gchar* own = gtk_clipboard_wait_for_text(clipboard);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "copied here");
    g_free(own);
    auto read = image(reader());
    ASSERT_TRUE(iterate_until([&] { return read->in(); }));
    ASSERT_FALSE(read->value->has_value());
    EXPECT_EQ(read->value->error(), ClipboardImageMiss::NotOffered);

    // An image the app copies itself is read through the same pipe, which GTK fills from the same main loop.
    auto* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    auto const copied = s_owner_changes;
    gtk_clipboard_set_image(clipboard, pixbuf);
    g_object_unref(pixbuf);
    ASSERT_TRUE(iterate_until([&] { return s_owner_changes > copied; }));
    gdk_display_sync(gdk_display_get_default());
    auto own_image = image(reader());
    ASSERT_TRUE(iterate_until([&] { return own_image->in(); }));
    ASSERT_TRUE(own_image->value->has_value()) << static_cast<int>(own_image->value->error());
    EXPECT_EQ((*own_image->value)->media_type, "image/png");
    auto* loader = gdk_pixbuf_loader_new();
    auto const& bytes = (*own_image->value)->bytes;
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes.data()), bytes.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    auto* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded), 48);
    g_object_unref(loader);
}

TEST_F(WaylandClipboard, AnImageBeyondTheBoundIsRefusedWithoutHoldingMoreAndItsPipeIsClosed)
{
    auto const gib = std::to_string(1024ull * 1024 * 1024);
    for (auto const& size : std::vector<std::vector<std::string>> { { "--bytes", gib }, { "--endless" } }) {
        SCOPED_TRACE(size.front());
        std::vector<std::string> arguments { "--target", "image/png", "--piece", std::to_string(1024 * 1024) };
        arguments.insert(arguments.end(), size.begin(), size.end());
        auto held = owner(arguments);
        auto const pipes_before = own_pipes();
        ASSERT_TRUE(testing::reset_own_peak_rss());
        auto const before = testing::own_status_bytes("VmHWM");
        auto read = image(reader());
        ASSERT_TRUE(iterate_until([&] { return read->in(); }, seconds(120)));
        auto const peak = testing::own_status_bytes("VmHWM");
        ASSERT_FALSE(read->value->has_value()) << "got " << (*read->value)->bytes.size() << " bytes";
        EXPECT_EQ(read->value->error(), ClipboardImageMiss::TooLarge);
        // The bound itself, and what the pipe and a few parts hold besides; in a sanitizer build also the
        // sanitizer's shadow of the bound (a byte for every eight), resident but not the reader's.
        EXPECT_LT(peak - before, MAX_CLIPBOARD_IMAGE_BYTES + SANITIZER_SHADOW_OF_BOUND + 48ull * 1024 * 1024)
            << "peak grew by " << (peak - before) / (1024 * 1024) << " MiB";
        // Nothing more is read: the app holds no pipe of the read, and the owner's next write fails.
        EXPECT_TRUE(iterate_until([&] { return pipes_opened(pipes_before, own_pipes()).empty(); }, seconds(10)));
        EXPECT_TRUE(iterate_until([&] { return held->said("reader closed"); }, seconds(30)));
    }
}

TEST_F(WaylandClipboard, AnOwnerThatNeverWritesEndsWithTheTimeLimitAndLosesItsPipe)
{
    auto limited = gtk_clipboard(milliseconds(3000), milliseconds(5000));
    auto held = owner({ "--target", "image/png", "--silent" });
    auto const pipes_before = own_pipes();
    auto read = image(*limited);
    ASSERT_TRUE(iterate_until([&] { return read->in(); }));
    ASSERT_FALSE(read->value->has_value());
    EXPECT_EQ(read->value->error(), ClipboardImageMiss::Unreadable);
    EXPECT_LT(read->took, seconds(5) + MARGIN);
    EXPECT_TRUE(iterate_until([&] { return pipes_opened(pipes_before, own_pipes()).empty(); }, seconds(10)));
    // Mutter passes every transfer on through a pipe of its own, and learns that ours is closed only when it next
    // writes: a silent owner keeps its pipe there.
    if (s_compositor_kind != "mutter") {
        EXPECT_TRUE(iterate_until([&] { return held->said("reader closed"); }, seconds(30)));
    }
}

TEST_F(WaylandClipboard, AReadWhoseCopyIsReplacedSaysSoAndTheNextReadGetsTheNewCopy)
{
    // Another reader of the app that came and went is no longer told of copies, and the one left still is.
    {
        auto other = gtk_clipboard();
        std::optional<Names> targets;
        other->read_targets([&](Names given) { targets = std::move(given); });
        ASSERT_TRUE(iterate_until([&] { return targets.has_value(); }));
    }
    // 64 KiB every 2 s: the transfer would outlast the read's limit.
    auto slow = owner({ "--target", "image/png", "--bytes", "4194304", "--piece", "65536", "--pause-ms", "2000" });
    auto const pipes_before = own_pipes();
    auto first = image(reader());
    ASSERT_TRUE(iterate_until([&] { return slow->said("piece 1"); }));
    // Mutter reads a new copy itself as soon as it is made, so the owner's first piece may come before the read's.
    std::vector<std::string> first_read_pipes;
    ASSERT_TRUE(iterate_until([&] {
        first_read_pipes = pipes_opened(pipes_before, own_pipes());
        return !first_read_pipes.empty();
    }));
    auto next = owner({ "--target", "image/png", "--bytes", "7000" });
    auto second = image(reader());
    ASSERT_TRUE(iterate_until([&] { return first->in() && second->in(); }, seconds(120)));
    ASSERT_FALSE(first->value->has_value()) << "the first read got " << (*first->value)->bytes.size() << " bytes";
    EXPECT_EQ(first->value->error(), ClipboardImageMiss::Changed);
    EXPECT_LT(first->took, CLIPBOARD_TRANSFER_WAIT / 2);
    ASSERT_TRUE(second->value->has_value()) << static_cast<int>(second->value->error());
    EXPECT_EQ((*second->value)->bytes.size(), 7000u);
    // The first copy's pipe went with its read: the app holds no end of it.
    EXPECT_TRUE(iterate_until([&] { return holds_none_of(first_read_pipes); }, seconds(10)));
    // Where the compositor hands the app's pipe to the owner, the owner's next write fails. Mutter copies through a
    // pipe of its own instead, and whether it gives that one up once a newer copy has taken the clipboard is its
    // own affair: there the owner may go on waiting.
    if (s_compositor_kind != "mutter") {
        EXPECT_TRUE(iterate_until([&] { return slow->said("reader closed"); }, seconds(30)));
    }
}

}
}
