#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <array>
#include <memory>
#include <set>
#include <utility>

namespace quorvel::platform {

namespace {

class EmptyClipboard final : public ClipboardReader {
public:
    void read_files(ClipboardFilesDone done) override { done(std::nullopt); }
    void read_image(ClipboardImageDone done) override { done(std::nullopt); }
};

// One read in flight on the GTK thread. It ends once: with the owner's answer, or with none when the owner does not
// answer in time. GTK answers a request eventually even then, so its callback only drops its reference.
template <typename T>
struct PendingRead {
    std::move_only_function<void(std::optional<T>)> done;
    guint timeout_source { 0 };

    void finish(std::optional<T> value)
    {
        if (!done)
            return;
        if (timeout_source != 0) {
            g_source_remove(timeout_source);
            timeout_source = 0;
        }
        auto answer = std::exchange(done, nullptr);
        try {
            answer(std::move(value));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
    }
};

template <typename T>
using PendingPtr = std::shared_ptr<PendingRead<T>>;

template <typename T>
void start_deadline(PendingPtr<T> const& pending, std::chrono::milliseconds wait)
{
    auto on_timeout = [](gpointer data) noexcept -> gboolean {
        auto& held = *static_cast<PendingPtr<T>*>(data);
        held->timeout_source = 0;
        held->finish(std::nullopt);
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) noexcept { delete static_cast<PendingPtr<T>*>(data); };
    pending->timeout_source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_timeout,
        new PendingPtr<T>(pending), release);
}

// Runs `task` on the GTK thread; a dropped source (no main loop any more) still frees it.
void post_to_gtk(std::move_only_function<void()> task)
{
    using Task = std::move_only_function<void()>;
    auto run = [](gpointer data) noexcept -> gboolean {
        try {
            (*static_cast<Task*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) noexcept { delete static_cast<Task*>(data); };
    g_idle_add_full(G_PRIORITY_DEFAULT, run, new Task(std::move(task)), release);
}

std::string selection_bytes(GtkSelectionData* data)
{
    auto length = data ? gtk_selection_data_get_length(data) : -1;
    if (length <= 0)
        return {};
    auto const* bytes = gtk_selection_data_get_data(data);
    return std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length));
}

using Files = std::vector<std::string>;

// Asks for one target; `then` receives the answer's bytes (empty when there is none) on the GTK thread.
struct ContentsRequest {
    PendingPtr<Files> pending;
    void (*then)(PendingPtr<Files> const&, std::string const&);
};

void request_file_target(PendingPtr<Files> const& pending, char const* target,
    void (*then)(PendingPtr<Files> const&, std::string const&))
{
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto on_contents = [](GtkClipboard*, GtkSelectionData* data, gpointer user) noexcept {
        std::unique_ptr<ContentsRequest> request { static_cast<ContentsRequest*>(user) };
        if (!request->pending->done)
            return; // timed out already
        request->then(request->pending, selection_bytes(data));
    };
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(target), on_contents,
        new ContentsRequest { pending, then });
}

std::set<std::string> target_names(GdkAtom* atoms, gint count)
{
    std::set<std::string> names;
    for (gint i = 0; atoms && i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        names.emplace(name);
        g_free(name);
    }
    return names;
}

void after_copied_files(PendingPtr<Files> const& pending, std::string const& bytes)
{
    pending->finish(bytes.empty() ? std::nullopt : paths_from_copied_files(bytes));
}

void after_uri_list(PendingPtr<Files> const& pending, std::string const& bytes)
{
    pending->finish(bytes.empty() ? std::nullopt : paths_from_uri_list(bytes));
}

// Only targets the owner announces are asked for: some owners answer any request with whatever they hold.
void on_file_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) noexcept
{
    std::unique_ptr<PendingPtr<Files>> held { static_cast<PendingPtr<Files>*>(user) };
    auto& pending = *held;
    if (!pending->done)
        return;
    auto offered = target_names(atoms, count);
    if (offered.contains("text/uri-list"))
        request_file_target(pending, "text/uri-list", after_uri_list);
    // File managers of the GNOME family may offer only their own list.
    else if (offered.contains("x-special/gnome-copied-files"))
        request_file_target(pending, "x-special/gnome-copied-files", after_copied_files);
    else
        pending->finish(std::nullopt);
}

// The image types asked for, in this order: PNG, the bitmap forms, then JPEG and WebP. Other types (SVG, icon
// containers and the like) are never asked for; whatever arrives is then judged by its bytes, not by its type.
constexpr std::array<char const*, 6> PASTABLE_IMAGE_TYPES { "image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp",
    "image/jpeg", "image/webp" };

struct ImageRequest {
    PendingPtr<ClipboardImageData> pending;
    std::string media_type;
};

void request_image_target(ImageRequest* request)
{
    auto* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    auto on_contents = [](GtkClipboard*, GtkSelectionData* data, gpointer user) noexcept {
        std::unique_ptr<ImageRequest> request { static_cast<ImageRequest*>(user) };
        auto bytes = selection_bytes(data);
        if (bytes.empty() || bytes.size() > MAX_CLIPBOARD_IMAGE_BYTES) {
            request->pending->finish(std::nullopt);
            return;
        }
        request->pending->finish(ClipboardImageData { std::move(request->media_type), std::move(bytes) });
    };
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern(request->media_type.c_str(), FALSE), on_contents, request);
}

void on_image_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user) noexcept
{
    std::unique_ptr<PendingPtr<ClipboardImageData>> held { static_cast<PendingPtr<ClipboardImageData>*>(user) };
    auto& pending = *held;
    if (!pending->done)
        return;
    auto offered = target_names(atoms, count);
    // PNG when offered, even if it then fails to decode: another form of the same copy is not tried.
    std::string chosen;
    for (auto const* type : PASTABLE_IMAGE_TYPES) {
        if (offered.contains(type)) {
            chosen = type;
            break;
        }
    }
    if (chosen.empty()) {
        pending->finish(std::nullopt);
        return;
    }
    request_image_target(new ImageRequest { pending, std::move(chosen) });
}

class GtkClipboardReader final : public ClipboardReader {
public:
    explicit GtkClipboardReader(std::chrono::milliseconds wait)
        : m_wait(wait)
    {
    }

    void read_files(ClipboardFilesDone done) override
    {
        auto pending = std::make_shared<PendingRead<Files>>();
        pending->done = std::move(done);
        post_to_gtk([pending, wait = m_wait] {
            start_deadline(pending, wait);
            gtk_clipboard_request_targets(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_file_targets, new PendingPtr<Files>(pending));
        });
    }

    void read_image(ClipboardImageDone done) override
    {
        auto pending = std::make_shared<PendingRead<ClipboardImageData>>();
        pending->done = std::move(done);
        post_to_gtk([pending, wait = m_wait] {
            start_deadline(pending, wait);
            gtk_clipboard_request_targets(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_image_targets, new PendingPtr<ClipboardImageData>(pending));
        });
    }

private:
    std::chrono::milliseconds m_wait;
};

}

std::shared_ptr<ClipboardReader> empty_clipboard() { return std::make_shared<EmptyClipboard>(); }

std::shared_ptr<ClipboardReader> gtk_clipboard(std::chrono::milliseconds owner_wait)
{
    return std::make_shared<GtkClipboardReader>(owner_wait);
}

}
