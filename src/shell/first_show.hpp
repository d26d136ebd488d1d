#pragma once

// The main window is mapped at once when its first screen is known before its page loads, else once its page has put
// a first screen into the document (the sign-in form, the copy of the layout, or the script's own render), or after
// FIRST_SHOW_LIMIT, whichever comes first (then with the page's start colour as its picture). Mapped earlier, the
// window showed its bare background for a second or more before the page's first frame: a look of its own. A page
// that is hidden runs no animation frames, so the page's own "painted" marks cannot be waited for; the document's
// content can.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/first_frame_picture.hpp"

namespace quorvel::shell {

// Long enough for a busy machine's first screen, short enough that a page that never draws still gets its window.
inline constexpr std::chrono::milliseconds FIRST_SHOW_LIMIT { 4000 };

// Shows once: the first of `drawn`, `gave_up` or `failed` shows; later calls do nothing (a reload draws again, the
// limit may run out after the page has drawn).
class ShowOnce {
public:
    explicit ShowOnce(std::function<void()> show)
        : m_show(std::move(show))
    {
    }
    void drawn() { show(); }
    void gave_up() { show(); }
    void failed() { show(); }
    bool shown() const { return m_shown; }

private:
    void show()
    {
        if (m_shown)
            return;
        m_shown = true;
        m_show();
    }
    std::function<void()> m_show;
    bool m_shown = false;
};

// When the picture a window is shown with goes if the page never says it painted: FIRST_SHOW_LIMIT after the window
// is shown and its page has drawn its first screen (or failed to load), whichever comes later. A window shown at the
// limit, before its page drew, keeps the picture until then: dropped before the page has anything of its own, the
// window shows black until the page's first paint. The picture goes at once when the page says "painted".
class CoverLimit {
public:
    // Each answers whether the limit starts now: once, when both have happened.
    bool shown()
    {
        m_shown = true;
        return starts();
    }
    bool drawn()
    {
        m_drawn = true;
        return starts();
    }
    // The page's web process ended: a page loaded again draws anew (its picture is gone with the old page).
    void page_ended()
    {
        if (!m_started)
            m_drawn = false;
    }

private:
    bool starts()
    {
        if (!m_shown || !m_drawn || m_started)
            return false;
        m_started = true;
        return true;
    }
    bool m_shown = false;
    bool m_drawn = false;
    bool m_started = false;
};

// The page's picture of the copy it drew first, kept for the next start to be mapped with: once the picture is in and
// the page, shown, has painted, whichever comes last, and once. A picture asked for before the page ended, failed to
// load or drew again is not of what the window shows now: its answer is dropped, and never kept under the copy drawn
// since. `Picture` owns the picture (its pixels and their size).
template<typename Picture>
class CopyPicture {
public:
    struct Kept {
        std::string copy; // the copy's digest
        Picture picture;
    };
    // The page drew its first screen, `copy` the digest of the copy it drew (empty: no copy, nothing to keep). Answers
    // the number of the picture asked for now.
    unsigned drawn(std::string copy)
    {
        page_gone();
        m_copy = std::move(copy);
        return m_asked;
    }
    bool is_current(unsigned asked) const { return asked == m_asked; }
    // The answer to `asked`: the picture, or nothing when it may not be kept. What to keep, when it is to be kept now.
    std::optional<Kept> pictured(unsigned asked, std::optional<Picture> picture)
    {
        if (asked != m_asked || m_copy.empty())
            return std::nullopt;
        if (!picture) {
            m_copy.clear();
            return std::nullopt;
        }
        m_picture = std::move(picture);
        return take();
    }
    std::optional<Kept> painted()
    {
        m_painted = true;
        return take();
    }
    // The page ended or failed to load, or the window went: a picture asked for before is of nothing shown now.
    void page_gone()
    {
        ++m_asked;
        keep_nothing();
        m_painted = false;
    }
    // Signed out: nothing of the account's copy is kept (a picture still to come may yet be the window's cover).
    void keep_nothing()
    {
        m_copy.clear();
        m_picture.reset();
    }

private:
    std::optional<Kept> take()
    {
        if (!m_painted || !m_picture)
            return std::nullopt;
        Kept kept { std::exchange(m_copy, {}), std::move(*m_picture) };
        m_picture.reset();
        return kept;
    }
    unsigned m_asked = 0;
    std::string m_copy;
    std::optional<Picture> m_picture;
    bool m_painted = false;
};

// The page's web process ended. Its picture goes; a page that is loaded again posts "drawn" again, so the window
// waits for that (or the limit); one that stays as it is gets its window at once.
enum class PageNext {
    LoadsAgain,
    Stays,
};
void first_show_page_ended(GtkWindow* window, PageNext next);

// What the window may be mapped with before its page has anything (first_frame_picture.hpp).
struct FirstFrame {
    std::optional<std::filesystem::path> folder; // where the note and the picture are kept; none: always wait
    bool first_start = false; // no window state kept yet
    bool dark = false;
    GdkRGBA start_colour {};
    std::string locale;
    std::string page;
    // The note and the picture, read ahead (first_frame_picture.hpp); when not valid, they are read at the map.
    std::shared_future<FirstFrameAhead> ahead;
};

// Maps `window` as described above, or at once when its first screen is known before the page loads (the sign-in
// form's background, or the shell's picture of the copy the page will draw): that is decided once the main loop runs,
// after the window's saved state is applied. Call before the page loads; `window` must outlive nothing: the waits
// end with it.
void show_when_drawn(GtkWindow* window, WebKitWebView* view, WebKitUserContentManager* content, FirstFrame first_frame);

// A window asked to come forward while it waits for its first screen (a second start) comes forward as it is shown:
// shown at once, it showed black until the page painted. Answers whether it was held.
bool present_when_shown(GtkWindow* window);

struct Size {
    int width = 0;
    int height = 0;
};
// A window to be mapped maximized or full screen is given its size there by the window manager after the map: its
// first screen is pictured at `pictured` (logical pixels, the monitor's work area or whole area), and it is mapped at
// `shown`, the size it keeps for when it is unmaximized. Call before the window is realized.
void picture_at_size(GtkWindow* window, Size pictured, Size shown);

}
