// The GTK clipboard reader against a real owner: xclip holding CLIPBOARD on the test's X display.
// Needs an X display: run under xvfb-run (see run_display_tests.sh).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "quorvel/attachments/clipboard_png.hpp"
#include "support/test_app.hpp"
#include "unit/attachments/attachment_support.hpp"

// After the project's headers: Xlib defines macros that clash with their names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quorvel::platform {
namespace {

bool iterate_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds(10))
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

// xclip owning CLIPBOARD with one target until the test ends.
class ClipboardOwner {
public:
    ClipboardOwner(std::string const& target, std::filesystem::path const& file)
    {
        // Another owner first gives the selection up, so a fresh owner is recognised below.
        auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        auto clipboard = XInternAtom(display, "CLIPBOARD", False);
        XSetSelectionOwner(display, clipboard, 0, CurrentTime);
        XSync(display, False);
        std::vector<gchar*> argv { const_cast<gchar*>("xclip"), const_cast<gchar*>("-quiet"),
            const_cast<gchar*>("-selection"), const_cast<gchar*>("clipboard"), const_cast<gchar*>("-t"),
            const_cast<gchar*>(target.c_str()), const_cast<gchar*>("-i"), const_cast<gchar*>(file.c_str()), nullptr };
        GError* error = nullptr;
        bool spawned = g_spawn_async(nullptr, argv.data(), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
            &m_pid, &error);
        g_clear_error(&error);
        EXPECT_TRUE(spawned) << "xclip is needed for this test";
        EXPECT_TRUE(iterate_until([&] { return XGetSelectionOwner(display, clipboard) != 0; }));
    }
    ~ClipboardOwner()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    GPid m_pid { -1 };
};

class GtkClipboardReading : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display; run under xvfb-run"; }

    std::optional<std::vector<std::string>> files()
    {
        bool answered = false;
        std::optional<std::vector<std::string>> result;
        reader->read_files([&](std::optional<std::vector<std::string>> paths) {
            result = std::move(paths);
            answered = true;
        });
        EXPECT_TRUE(iterate_until([&] { return answered; }));
        return result;
    }
    ClipboardImageRead image()
    {
        bool answered = false;
        ClipboardImageRead result { std::unexpected(ClipboardImageMiss::NotOffered) };
        reader->read_image([&](ClipboardImageRead data) {
            result = std::move(data);
            answered = true;
        });
        EXPECT_TRUE(iterate_until([&] { return answered; }));
        return result;
    }
    std::filesystem::path file(std::string const& name, std::string const& bytes)
    {
        testing::write_bytes(folder.path() / name, bytes);
        return folder.path() / name;
    }

    testing::TempDir folder;
    std::shared_ptr<ClipboardReader> reader = gtk_clipboard();
};

TEST_F(GtkClipboardReading, AnImageOwnedByAnotherProgramIsReadAsItsPngBytes)
{
    std::string pixels(5 * 3 * 4, '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<char>(i * 17);
    auto const png = encode_clipboard_png({ 5, 3, pixels }).value();
    ClipboardOwner owner { "image/png", file("shot.png", png) };
    auto data = image();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->media_type, "image/png");
    EXPECT_EQ(data->bytes, png);
    auto decoded = decode_clipboard_image(*data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rgba, pixels);
    // An image is no file list.
    EXPECT_FALSE(files().has_value());
}

TEST_F(GtkClipboardReading, ReadsOfALargeImageOneAfterAnotherEachGetItWhole)
{
    // xclip serves one transfer at a time: a second request made while a large image is under way was dropped, and
    // that read gave nothing. Both reads are asked for at once here, as a paste and the page's own look may be.
    std::string large(12 * 1024 * 1024, '\0');
    std::uint32_t state = 2463534242u;
    for (auto& byte : large) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    large.replace(0, 8, "\x89PNG\r\n\x1a\n", 8);
    ClipboardOwner owner { "image/png", file("large.png", large) };
    // Each read's limits count from its asking, queued or not: these wide ones leave the owner's pace on a loaded
    // machine out of what is tested.
    reader = gtk_clipboard(std::chrono::seconds(60), std::chrono::seconds(120));
    std::vector<ClipboardImageRead> answers;
    for (int i = 0; i < 2; ++i)
        reader->read_image([&](ClipboardImageRead data) { answers.push_back(std::move(data)); });
    std::optional<std::vector<std::string>> offers;
    bool offered = false;
    reader->read_targets([&](std::optional<std::vector<std::string>> names) {
        offers = std::move(names);
        offered = true;
    });
    // Generous: the bound is the owner's pace on a loaded machine, not what is tested.
    ASSERT_TRUE(iterate_until([&] { return answers.size() == 2 && offered; }, std::chrono::seconds(120)));
    for (auto const& answer : answers) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->bytes.size(), large.size());
        EXPECT_TRUE(answer->bytes == large);
    }
    ASSERT_TRUE(offers.has_value());
    EXPECT_NE(std::find(offers->begin(), offers->end(), "image/png"), offers->end());
}

TEST_F(GtkClipboardReading, ANewOwnerIsToldToTheWatcher)
{
    int changes = 0;
    reader->watch_owner([&] { ++changes; });
    // The watch starts on the GTK thread.
    ASSERT_TRUE(iterate_until([&] { return true; }));
    g_main_context_iteration(nullptr, FALSE);
    ClipboardOwner owner { "text/plain", file("note.txt", "fog") };
    EXPECT_TRUE(iterate_until([&] { return changes > 0; }));
}

TEST_F(GtkClipboardReading, OnlyPngBitmapJpegAndWebpTypesAreAskedFor)
{
    // Drawings and icon containers are decoded whole before their size is known: an owner offering only those
    // offers no image.
    auto const svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)");
    for (auto const* type : { "image/svg+xml", "image/x-icns", "image/x-icon" }) {
        SCOPED_TRACE(type);
        ClipboardOwner owner { type, file("picture", svg) };
        auto read = image();
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), ClipboardImageMiss::NotOffered);
    }
    // A bitmap type is asked for; the bytes decide how they are decoded.
    auto const png = encode_clipboard_png({ 2, 2, std::string(16, '\x7f') }).value();
    ClipboardOwner owner { "image/bmp", file("shot", png) };
    auto data = image();
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->media_type, "image/bmp");
    auto decoded = decode_clipboard_image(*data);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 2u);
}

TEST_F(GtkClipboardReading, FileListsComeFromEitherListTarget)
{
    struct Case {
        std::string target;
        std::string text;
        std::optional<std::vector<std::string>> paths;
    };
    std::vector<Case> const cases {
        { "text/uri-list", "file:///tmp/a%20b.blend\r\nfile://localhost/tmp/c.png\r\n",
            std::vector<std::string> { "/tmp/a b.blend", "/tmp/c.png" } },
        { "x-special/gnome-copied-files", "copy\nfile:///tmp/d.exr", std::vector<std::string> { "/tmp/d.exr" } },
        { "text/uri-list", "https://example.com/a.png\r\n", std::nullopt },
        { "text/plain", "file:///tmp/a.png", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.target + ": " + c.text);
        ClipboardOwner owner { c.target, file("list.txt", c.text) };
        EXPECT_EQ(files(), c.paths);
        EXPECT_FALSE(image().has_value());
    }
}

}
}
