#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard_image.hpp"

// The desktop clipboard as the paste command sees it: two reads, each answered once through a callback.
// Readers never block the calling thread; the GTK one touches the clipboard only on the GTK thread.

namespace quorvel::platform {

// Receives the copied files' local paths, or none when the clipboard holds no usable file list.
using ClipboardFilesDone = std::move_only_function<void(std::optional<std::vector<std::string>>)>;
// Why an image read gave no data: none was offered (or the owner did not say what it offers in its own wait), or one
// was offered and did not arrive whole in time (or the owner refused it or sent nothing, or other reads held the
// clipboard past the read's limit), or it is larger than any image the app takes, or the clipboard got a new copy
// after the moment the read wanted.
enum class ClipboardImageMiss {
    NotOffered,
    Unreadable,
    TooLarge,
    Changed,
};
using ClipboardImageRead = std::expected<ClipboardImageData, ClipboardImageMiss>;
using ClipboardImageDone = std::move_only_function<void(ClipboardImageRead)>;
// Receives the target names the owner offers, or none when nobody owns the clipboard or the owner does not answer.
using ClipboardTargetsDone = std::move_only_function<void(std::optional<std::vector<std::string>>)>;

// The moment whose copy a read wants (a paste's, for both of its reads): a read that finds the clipboard has had a
// new owner since then reads no more of it (no file list; an image read answers "changed") rather than give the
// later copy.
using ClipboardMoment = std::chrono::steady_clock::time_point;

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // Returns at once; `done` runs exactly once, on any thread.
    virtual void read_files(ClipboardFilesDone done, ClipboardMoment copy_at) = 0;
    virtual void read_image(ClipboardImageDone done, ClipboardMoment copy_at) = 0;
    // The copy on the clipboard now.
    void read_files(ClipboardFilesDone done) { read_files(std::move(done), std::chrono::steady_clock::now()); }
    void read_image(ClipboardImageDone done) { read_image(std::move(done), std::chrono::steady_clock::now()); }
    virtual void read_targets(ClipboardTargetsDone done) { done(std::nullopt); }
    // `changed` runs each time the clipboard gets a new owner, on the reader's thread, for the reader's life.
    virtual void watch_owner(std::move_only_function<void()> changed) { (void)changed; }
};

// A clipboard that holds nothing, for applications without a display.
std::shared_ptr<ClipboardReader> empty_clipboard();

// Reads are made one at a time. A read's own limits count from its start, once the reads before it are done; and
// every read is answered at the latest CLIPBOARD_TRANSFER_WAIT + CLIPBOARD_OWNER_WAIT after its asking, whether it
// waited in the queue or not.
// How long the owner may take to say what it offers before the clipboard counts as holding nothing (a new owner
// during an offers read gets as long again).
inline constexpr std::chrono::milliseconds CLIPBOARD_OWNER_WAIT { 3000 };
// How long the offered data may take to arrive whole. Large images come in many pieces from a busy owner (25 MB
// took 3 to 8 s from xclip on a loaded machine).
inline constexpr std::chrono::milliseconds CLIPBOARD_TRANSFER_WAIT { 60000 };

// The CLIPBOARD selection of the default display, read on GTK's main loop, one read at a time; on X11 the data is
// read piece by piece and never held past MAX_CLIPBOARD_IMAGE_BYTES.
std::shared_ptr<ClipboardReader> gtk_clipboard(std::chrono::milliseconds owner_wait = CLIPBOARD_OWNER_WAIT,
    std::chrono::milliseconds transfer_wait = CLIPBOARD_TRANSFER_WAIT);

// "text/uri-list" (RFC 2483): the local paths of its file URIs. Comment lines and blank lines are skipped; none
// when any URI is not a local file (another scheme, a host other than empty or "localhost", bad escapes).
std::optional<std::vector<std::string>> paths_from_uri_list(std::string_view text);

// "x-special/gnome-copied-files": a first line "copy" or "cut", then one URI per line, read as above.
std::optional<std::vector<std::string>> paths_from_copied_files(std::string_view text);

}
