#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "shell/first_frame_picture.hpp"

namespace {

using namespace quorvel::shell;
namespace fs = std::filesystem;

struct Folder {
    fs::path path;
    Folder()
    {
        auto made = g_dir_make_tmp("first-frame-XXXXXX", nullptr);
        path = made;
        g_free(made);
    }
    ~Folder() { fs::remove_all(path); }
};

// The writes are handed to a worker: waits for the file to reach `present` (a generous bound, never a timing check).
bool wait_for(fs::path const& file, bool present)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fs::exists(file) != present) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

cairo_surface_t* picture_of(int width, int height, double red)
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    auto* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, 0.5, 0.25);
    cairo_paint(cr);
    cairo_destroy(cr);
    return surface;
}

std::uint32_t pixel(cairo_surface_t* surface)
{
    cairo_surface_flush(surface);
    return *reinterpret_cast<std::uint32_t const*>(cairo_image_surface_get_data(surface));
}

PictureKey key_of(int width = 40, int height = 30)
{
    return PictureKey { "0123456789abcdef", "page-1", false, "fr-FR", width, height, 1 };
}

// The same key with one of the things it names changed at a time: the picture is of none of them.
std::vector<PictureKey> keys_other_than(PictureKey const& key)
{
    auto other = [&](auto change) {
        auto changed = key;
        change(changed);
        return changed;
    };
    return {
        other([](PictureKey& k) { k.copy = "fedcba9876543210"; }),
        other([](PictureKey& k) { k.page = "page-2"; }),
        other([](PictureKey& k) { k.dark = true; }),
        other([](PictureKey& k) { k.locale = "ar-EG"; }),
        other([](PictureKey& k) { k.width = 80; }),
        other([](PictureKey& k) { k.height = 60; }),
        other([](PictureKey& k) {
            k.width = 80;
            k.height = 60;
            k.scale = 2;
        }),
    };
}

// `shown` is the 40 x 30 picture the tests keep; it is let go.
void expect_the_kept_picture(cairo_surface_t* shown)
{
    auto* original = picture_of(40, 30, 1.0);
    EXPECT_EQ(pixel(shown), pixel(original));
    cairo_surface_destroy(original);
    cairo_surface_destroy(shown);
}

// A picture of `width` x `height`, as PNG bytes.
std::string png_of(int width, int height)
{
    std::string png;
    auto* picture = picture_of(width, height, 1.0);
    cairo_surface_write_to_png_stream(
        picture,
        +[](void* closure, unsigned char const* data, unsigned int length) noexcept {
            static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(picture);
    return png;
}

TEST(FirstFramePicture, WhatTheWindowIsMappedWith)
{
    NextFirstScreen sign_in { NextScreen::SignIn, {} };
    NextFirstScreen layout { NextScreen::Layout, {} };
    NextFirstScreen copy { NextScreen::Copy, "0123456789abcdef" };
    struct Case {
        std::optional<NextFirstScreen> noted;
        bool first_start;
        bool has_picture;
        StartPicture expected;
    };
    Case const cases[] {
        // A fresh profile shows the sign-in form; a profile from a build that noted nothing may show anything.
        { std::nullopt, true, false, StartPicture::StartColour },
        { std::nullopt, false, false, StartPicture::Wait },
        { sign_in, false, false, StartPicture::StartColour },
        // The layout drawn by the script, or a copy the shell has no picture of: only the page knows its look.
        { layout, false, false, StartPicture::Wait },
        { copy, false, false, StartPicture::Wait },
        { copy, false, true, StartPicture::Picture },
    };
    for (auto const& c : cases)
        EXPECT_EQ(start_picture(c.noted, c.first_start, c.has_picture), c.expected)
            << (c.noted ? next_first_screen_text(*c.noted) : "nothing noted") << ", first start " << c.first_start;
}

TEST(FirstFramePicture, TheNoteReadsOnlyThePagesWords)
{
    for (auto text : { "sign-in", "layout", "copy 0123456789abcdef" }) {
        auto next = parse_next_first_screen(text);
        ASSERT_TRUE(next) << text;
        EXPECT_EQ(next_first_screen_text(*next), text);
    }
    for (auto text : { "", "copy", "copy ", "copy 0123456789ABCDEF", "copy 0123456789abcde", "copy 0123456789abcdef0",
             "copy ../../etc/passwd", "copy 0123456789abcdef\n", "sign-in ", "Layout" })
        EXPECT_FALSE(parse_next_first_screen(text)) << text;

    Folder folder;
    EXPECT_FALSE(read_next_first_screen(folder.path));
    // Written off the calling thread; the app's end waits for it.
    note_next_first_screen(folder.path, NextFirstScreen { NextScreen::Copy, "00000000ffffffff" });
    finish_first_frame_writes();
    EXPECT_EQ(read_next_first_screen(folder.path), (NextFirstScreen { NextScreen::Copy, "00000000ffffffff" }));
    std::ofstream(folder.path / NEXT_FIRST_SCREEN_FILE) << "copy 00000000ffffffff\nsign-in";
    EXPECT_FALSE(read_next_first_screen(folder.path));
}

// The picture stands for one copy as one page drew it, at one size and scale, in one theme and language: under any
// other key it is never shown, and a file that claims another size is not decoded.
TEST(FirstFramePicture, IsShownOnlyForWhatItPictures)
{
    Folder folder;
    auto key = key_of();
    keep_first_frame_picture(folder.path, key, picture_of(40, 30, 1.0));
    ASSERT_TRUE(wait_for(folder.path / FIRST_FRAME_PICTURE_FILE, true));

    auto* loaded = load_first_frame_picture(folder.path, key);
    ASSERT_NE(loaded, nullptr);
    expect_the_kept_picture(loaded);

    for (auto const& changed : keys_other_than(key))
        EXPECT_EQ(load_first_frame_picture(folder.path, changed), nullptr) << picture_key_text(changed);

    // A file under the right key whose picture is of another size: refused from its header.
    auto const png = png_of(41, 30);
    EXPECT_FALSE(picture_png(picture_file_bytes(picture_key_text(key), png), picture_key_text(key), 40, 30));
    EXPECT_TRUE(picture_png(picture_file_bytes(picture_key_text(key), png), picture_key_text(key), 41, 30));
    // Cut short, or not a picture at all.
    auto whole = picture_file_bytes(picture_key_text(key_of(41, 30)), png);
    std::ofstream(folder.path / FIRST_FRAME_PICTURE_FILE, std::ios::binary) << whole.substr(0, whole.size() / 2);
    EXPECT_EQ(load_first_frame_picture(folder.path, key_of(41, 30)), nullptr);
    std::ofstream(folder.path / FIRST_FRAME_PICTURE_FILE, std::ios::binary) << "quorvel first frame 1\n" << picture_key_text(key) << "\nnot a png";
    EXPECT_EQ(load_first_frame_picture(folder.path, key), nullptr);
}

// Read ahead, before the window's size is known, the picture is decoded for the copy the note names only, and given to
// the window only under the key the window computes at the map: never one of another copy, size, scale, theme,
// language or page, nor one whose picture is of another size than its key line says.
TEST(FirstFramePicture, ReadAheadGivesOnlyThePictureOfTheNotedCopyUnderItsKey)
{
    Folder folder;
    auto key = key_of();
    keep_first_frame_picture(folder.path, key, picture_of(40, 30, 1.0));
    note_next_first_screen(folder.path, NextFirstScreen { NextScreen::Copy, key.copy });
    finish_first_frame_writes();

    auto ahead = read_first_frame_ahead(folder.path);
    EXPECT_EQ(ahead.noted, (NextFirstScreen { NextScreen::Copy, key.copy }));
    auto* taken = take_first_frame_picture(ahead, key);
    ASSERT_NE(taken, nullptr);
    expect_the_kept_picture(taken);

    for (auto const& changed : keys_other_than(key))
        EXPECT_EQ(take_first_frame_picture(ahead, changed), nullptr) << picture_key_text(changed);

    // The note names another copy than the picture's, or the sign-in form: nothing is decoded.
    note_next_first_screen(folder.path, NextFirstScreen { NextScreen::Copy, "fedcba9876543210" });
    finish_first_frame_writes();
    EXPECT_FALSE(read_first_frame_ahead(folder.path).picture);

    // The right key line over a picture of another size.
    auto const png = png_of(41, 30);
    note_next_first_screen(folder.path, NextFirstScreen { NextScreen::Copy, key.copy });
    finish_first_frame_writes();
    std::ofstream(folder.path / FIRST_FRAME_PICTURE_FILE, std::ios::binary) << picture_file_bytes(picture_key_text(key), png);
    auto mislabelled = read_first_frame_ahead(folder.path);
    EXPECT_EQ(take_first_frame_picture(mislabelled, key), nullptr);
    EXPECT_EQ(take_first_frame_picture(mislabelled, key_of(41, 30)), nullptr);
}

// A sign-out forgets the account's copy: its picture goes too.
TEST(FirstFramePicture, ASignOutTakesThePictureAway)
{
    Folder folder;
    keep_first_frame_picture(folder.path, key_of(), picture_of(40, 30, 0.0));
    ASSERT_TRUE(wait_for(folder.path / FIRST_FRAME_PICTURE_FILE, true));
    // The last of many notes, with a picture queued between them: written in order, so the sign-out's note wins.
    for (int i = 0; i < 50; ++i) {
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016x", i);
        note_next_first_screen(folder.path, NextFirstScreen { NextScreen::Copy, digest });
    }
    keep_first_frame_picture(folder.path, key_of(), picture_of(40, 30, 0.0));
    note_next_first_screen(folder.path, NextFirstScreen { NextScreen::SignIn, {} });
    finish_first_frame_writes();
    EXPECT_FALSE(std::filesystem::exists(folder.path / FIRST_FRAME_PICTURE_FILE));
    EXPECT_EQ(read_next_first_screen(folder.path), (NextFirstScreen { NextScreen::SignIn, {} }));
    EXPECT_EQ(load_first_frame_picture(folder.path, key_of()), nullptr);
}

}
