#pragma once

// The main window's first frame at the next start, known before its page loads. The page says what it will draw first
// at the next start (the sign-in form, the layout from its script, or its kept copy of the layout, named by a digest of
// the copy's text); the shell notes that, and keeps its own picture of the copy as the page drew it at a start, under a
// key that names everything the picture depends on. A window whose first screen is known in advance is mapped at once
// with it (a web view's own first frame takes as long again as its page), instead of waiting for the page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cairo.h>

namespace quorvel::shell {

enum class NextScreen {
    SignIn,
    Layout, // drawn by the main script: no copy kept
    Copy,
};

struct NextFirstScreen {
    NextScreen screen = NextScreen::SignIn;
    std::string copy; // the copy's digest, for NextScreen::Copy
    bool operator==(NextFirstScreen const&) const = default;
};

// "sign-in", "layout" or "copy <16 hex digits>" (the page's words, and the note's text); anything else is nothing.
std::optional<NextFirstScreen> parse_next_first_screen(std::string_view text);
std::string next_first_screen_text(NextFirstScreen const& next);

// Everything a picture of the copy depends on besides the copy itself.
struct PictureKey {
    std::string copy; // the copy's digest
    std::string page; // the page's own identity (a new build draws differently)
    bool dark = false;
    std::string locale;
    int width = 0; // device pixels
    int height = 0;
    int scale = 1;
};
std::string picture_key_text(PictureKey const& key);

// What the window shows when it is mapped.
enum class StartPicture {
    Wait, // the page's own first screen, pictured once it is in the document
    StartColour, // the page's background: the sign-in form comes next
    Picture, // the shell's picture of the copy the page draws next
};
// `noted` is what the page said last; `first_start` is a profile's first start (no window state kept yet), which
// shows the sign-in form; `has_picture` whether a picture under the expected key was found.
StartPicture start_picture(std::optional<NextFirstScreen> const& noted, bool first_start, bool has_picture);

// A picture file: a line naming the format, a line with the key, then the PNG bytes.
std::string picture_file_bytes(std::string_view key, std::string_view png);
// The PNG bytes of `file` when it was kept under `key` and its PNG header says `width` x `height`; nothing otherwise
// (so nothing of another size is ever decoded, whatever the file says further on).
std::optional<std::string_view> picture_png(std::string_view file, std::string_view key, int width, int height);

// Where the shell keeps the note and the picture.
inline constexpr char const* NEXT_FIRST_SCREEN_FILE = "first-screen-next";
inline constexpr char const* FIRST_FRAME_PICTURE_FILE = "first-frame-picture";

std::optional<NextFirstScreen> read_next_first_screen(std::filesystem::path const& folder);
// Written whole, off the calling thread in order with the pictures; a sign-in note also removes the picture (the copy
// it pictured was forgotten with the account).
void note_next_first_screen(std::filesystem::path const& folder, NextFirstScreen const& next);
// The picture kept under `key`, of `key.width` x `key.height` device pixels, or null. The caller owns it.
cairo_surface_t* load_first_frame_picture(std::filesystem::path const& folder, PictureKey const& key);
// What the main window may be mapped with, read before the window needs it: on a worker while the GTK thread creates
// the window and asks its view to load (WebKit sets up its display then), instead of on the GTK thread between that and
// the map. The picture is decoded before its key can be checked (the window's size is not known yet), so only one of
// the copy the note names and within the server's bound; `take_first_frame_picture` checks the rest.
struct FirstFrameAhead {
    std::optional<NextFirstScreen> noted;
    std::string key; // the picture's key line
    std::shared_ptr<cairo_surface_t> picture;
};
FirstFrameAhead read_first_frame_ahead(std::filesystem::path const& folder);
// The picture read ahead when it was kept under `key`, of `key.width` x `key.height` device pixels, or null. The caller
// owns it.
cairo_surface_t* take_first_frame_picture(FirstFrameAhead const& ahead, PictureKey const& key);
// Encodes and writes `picture` (its own reference, dropped when done) under `key`, off the calling thread, in order
// with the other writes handed over so.
void keep_first_frame_picture(std::filesystem::path const& folder, PictureKey const& key, cairo_surface_t* picture);
// Returns once every note and picture handed over is written (called by the GTK thread as the app ends).
void finish_first_frame_writes();

}
