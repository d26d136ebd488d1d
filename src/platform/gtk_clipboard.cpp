#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <type_traits>

namespace quorvel::platform {

namespace {

class EmptyClipboard final : public ClipboardReader {
public:
    void read_files(ClipboardFilesDone done) override { done(std::nullopt); }
    void read_image(ClipboardImageDone done) override { done(std::unexpected(ClipboardImageMiss::NotOffered)); }
};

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

// Asks the CLIPBOARD owner for `target` from a requestor window of its own, made for this one request and dropped after
// it. xclip keeps state per requestor window: on the window GTK's clipboard shares between requests, a request for
// "TARGETS" after a large transfer left its next transfer refused and xclip deaf for good, and a transfer asked for
// soon after another came back cut to its first piece (one megabyte). `received` gets GTK's answer (no data: -1 length)
// on the GTK thread, once.
using SelectionReceived = std::move_only_function<void(GtkSelectionData*)>;

void request_selection(char const* target, SelectionReceived received)
{
    auto* requestor = gtk_invisible_new();
    g_object_ref_sink(requestor);
    gtk_widget_realize(requestor);
    auto* held = new SelectionReceived(std::move(received));
    auto on_received = [](GtkWidget* widget, GtkSelectionData* data, guint, gpointer user) noexcept {
        std::unique_ptr<SelectionReceived> callback { static_cast<SelectionReceived*>(user) };
        g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, user);
        try {
            (*callback)(data);
        } catch (...) {
        }
        // GTK finishes with the widget after this handler: it goes from the loop.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer widget) noexcept -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(widget));
                g_object_unref(widget);
                return G_SOURCE_REMOVE;
            },
            widget, nullptr);
    };
    g_signal_connect(requestor, "selection-received", G_CALLBACK(+on_received), held);
    if (!gtk_selection_convert(requestor, GDK_SELECTION_CLIPBOARD, gdk_atom_intern(target, FALSE), GDK_CURRENT_TIME)) {
        g_signal_handlers_disconnect_matched(requestor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, held);
        std::unique_ptr<SelectionReceived> callback { held };
        gtk_widget_destroy(requestor);
        g_object_unref(requestor);
        (*callback)(nullptr);
    }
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

// The image types asked for, in this order: PNG, the bitmap forms, then JPEG and WebP. Other types (SVG, icon
// containers and the like) are never asked for; whatever arrives is then judged by its bytes, not by its type.
constexpr std::array<char const*, 6> PASTABLE_IMAGE_TYPES { "image/png", "image/bmp", "image/x-bmp", "image/x-MS-bmp",
    "image/jpeg", "image/webp" };

using Files = std::optional<std::vector<std::string>>;
using Targets = std::optional<std::vector<std::string>>;

enum class ReadKind {
    Files,
    Image,
    Targets,
};

struct Timing {
    std::chrono::milliseconds owner_wait;
    std::chrono::milliseconds transfer_wait;
};

class SelectionQueue;

// One read of the selection: the owner's targets, then at most one target's data. It answers its waiter once (with
// the data, or with nothing once a wait runs out) and leaves the queue only when GTK has ended its last request, so
// the next read never asks the owner while an earlier transfer is still under way.
struct SelectionRead : std::enable_shared_from_this<SelectionRead> {
    ReadKind kind;
    // The waiter of a Files or Targets read (both take a list of names), or of an Image read.
    std::move_only_function<void(std::optional<std::vector<std::string>>)> names_done;
    ClipboardImageDone image_done;
    Timing timing;
    std::weak_ptr<SelectionQueue> queue;
    // The owner serial when this attempt began; a new owner before the end means the answer may mix two copies.
    unsigned owner_serial { 0 };
    bool retried { false };
    guint timeout_source { 0 };
    bool answered { false };
    bool released { false };

    void start();
    void on_targets(std::set<std::string> const& offered);
    void on_contents(std::string const& target, std::string bytes);
    void answer_nothing();
    void release();
    bool owner_changed() const;
    void restart_once();
    void arm(std::chrono::milliseconds wait);
    void disarm();

    template <typename Value>
    void answer(Value value)
    {
        if (answered)
            return;
        answered = true;
        disarm();
        try {
            if constexpr (std::is_same_v<Value, ClipboardImageRead>)
                std::exchange(image_done, nullptr)(std::move(value));
            else
                std::exchange(names_done, nullptr)(std::move(value));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
    }
};

using ReadPtr = std::shared_ptr<SelectionRead>;

// The reads of this process, one at a time, on the GTK thread. Some owners (xclip among them) serve one transfer at
// a time: a second request made while a large image is under way is dropped or cuts the first one short.
class SelectionQueue : public std::enable_shared_from_this<SelectionQueue> {
public:
    ~SelectionQueue()
    {
        if (m_handler != 0)
            g_signal_handler_disconnect(m_clipboard, m_handler);
    }
    void push(ReadPtr read)
    {
        read->queue = weak_from_this();
        m_waiting.push_back(std::move(read));
        if (!m_running)
            next();
    }
    void finished(SelectionRead* read)
    {
        if (m_running.get() != read)
            return;
        m_running.reset();
        // The next read starts from the loop, not inside GTK's answer to this one, which GTK still finishes after us.
        post_to_gtk([weak = weak_from_this()] {
            if (auto queue = weak.lock(); queue && !queue->m_running)
                queue->next();
        });
    }
    unsigned owner_serial()
    {
        watch();
        return m_owner_serial;
    }
    void add_owner_watcher(std::move_only_function<void()> changed)
    {
        watch();
        m_watchers.push_back(std::move(changed));
    }

private:
    void next()
    {
        m_running.reset();
        if (m_waiting.empty())
            return;
        m_running = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_running->start();
    }
    void watch()
    {
        if (m_watching)
            return;
        m_watching = true;
        auto on_owner_change = [](GtkClipboard*, GdkEvent*, gpointer user) noexcept {
            auto* self = static_cast<SelectionQueue*>(user);
            ++self->m_owner_serial;
            for (auto& watcher : self->m_watchers) {
                try {
                    watcher();
                } catch (...) {
                }
            }
        };
        // Disconnected when the queue goes, on the GTK thread, where its last task or read let go of it.
        m_clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        m_handler = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(+on_owner_change), this);
    }

    std::deque<ReadPtr> m_waiting;
    ReadPtr m_running;
    bool m_watching { false };
    GtkClipboard* m_clipboard { nullptr };
    gulong m_handler { 0 };
    unsigned m_owner_serial { 0 };
    std::vector<std::move_only_function<void()>> m_watchers;
};

void SelectionRead::arm(std::chrono::milliseconds wait)
{
    disarm();
    auto on_timeout = [](gpointer data) noexcept -> gboolean {
        auto& read = *static_cast<ReadPtr*>(data);
        read->timeout_source = 0;
        read->answer_nothing();
        return G_SOURCE_REMOVE;
    };
    auto drop = [](gpointer data) noexcept { delete static_cast<ReadPtr*>(data); };
    timeout_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_timeout, new ReadPtr(shared_from_this()), drop);
}

void SelectionRead::disarm()
{
    if (timeout_source != 0) {
        g_source_remove(timeout_source);
        timeout_source = 0;
    }
}

unsigned current_owner_serial(std::weak_ptr<SelectionQueue> const& queue, unsigned otherwise)
{
    auto held = queue.lock();
    return held ? held->owner_serial() : otherwise;
}

void SelectionRead::start()
{
    owner_serial = current_owner_serial(queue, owner_serial);
    arm(timing.owner_wait);
    request_selection("TARGETS", [self = shared_from_this()](GtkSelectionData* data) {
        GdkAtom* atoms = nullptr;
        gint count = 0;
        if (!data || !gtk_selection_data_get_targets(data, &atoms, &count)) {
            atoms = nullptr;
            count = 0;
        }
        auto names = target_names(atoms, count);
        g_free(atoms);
        self->on_targets(names);
    });
}

bool SelectionRead::owner_changed() const { return current_owner_serial(queue, owner_serial) != owner_serial; }

// A read that met a new owner starts again once; a second change in a row answers what the last attempt got.
void SelectionRead::restart_once()
{
    retried = true;
    disarm();
    // From the loop, as the next read of the queue starts: GTK finishes its answer to this request after us.
    post_to_gtk([self = shared_from_this()] { self->start(); });
}

void SelectionRead::answer_nothing()
{
    switch (kind) {
    case ReadKind::Files:
        answer(Files {});
        break;
    case ReadKind::Image:
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::Unreadable) });
        break;
    case ReadKind::Targets:
        answer(Targets {});
        break;
    }
}

void SelectionRead::release()
{
    disarm();
    if (released)
        return;
    released = true;
    // Keeps this read alive while the queue lets go of it.
    auto self = shared_from_this();
    if (auto held = queue.lock())
        held->finished(this);
}

void SelectionRead::on_targets(std::set<std::string> const& offered)
{
    if (answered) {
        release();
        return;
    }
    std::string wanted;
    if (kind == ReadKind::Targets) {
        if (!retried && owner_changed()) {
            restart_once();
            return;
        }
        answer(offered.empty() ? Targets {} : Targets { std::vector(offered.begin(), offered.end()) });
        release();
        return;
    }
    if (kind == ReadKind::Files) {
        if (offered.contains("text/uri-list"))
            wanted = "text/uri-list";
        // File managers of the GNOME family may offer only their own list.
        else if (offered.contains("x-special/gnome-copied-files"))
            wanted = "x-special/gnome-copied-files";
    } else {
        // PNG when offered, even if it then fails to decode: another form of the same copy is not tried.
        for (auto const* type : PASTABLE_IMAGE_TYPES) {
            if (offered.contains(type)) {
                wanted = type;
                break;
            }
        }
    }
    if (wanted.empty()) {
        if (kind == ReadKind::Files)
            answer(Files {});
        else
            answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::NotOffered) });
        release();
        return;
    }
    // Only targets the owner announces are asked for: some owners answer any request with whatever they hold.
    arm(timing.transfer_wait);
    auto target = wanted;
    request_selection(target.c_str(), [self = shared_from_this(), wanted = std::move(wanted)](GtkSelectionData* data) {
        self->on_contents(wanted, selection_bytes(data));
    });
}

void SelectionRead::on_contents(std::string const& target, std::string bytes)
{
    if (answered) {
        release();
        return;
    }
    if (!retried && owner_changed()) {
        restart_once();
        return;
    }
    if (kind == ReadKind::Files) {
        Files paths;
        if (!bytes.empty())
            paths = target == "text/uri-list" ? paths_from_uri_list(bytes) : paths_from_copied_files(bytes);
        answer(std::move(paths));
    } else if (bytes.empty()) {
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::Unreadable) });
    } else if (bytes.size() > MAX_CLIPBOARD_IMAGE_BYTES) {
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::TooLarge) });
    } else {
        answer(ClipboardImageRead { ClipboardImageData { target, std::move(bytes) } });
    }
    release();
}

class GtkClipboardReader final : public ClipboardReader {
public:
    explicit GtkClipboardReader(Timing timing)
        : m_timing(timing)
        , m_queue(std::make_shared<SelectionQueue>())
    {
    }

    void read_files(ClipboardFilesDone done) override { enqueue(ReadKind::Files, std::move(done), nullptr); }
    void read_image(ClipboardImageDone done) override { enqueue(ReadKind::Image, nullptr, std::move(done)); }
    void read_targets(ClipboardTargetsDone done) override { enqueue(ReadKind::Targets, std::move(done), nullptr); }

    void watch_owner(std::move_only_function<void()> changed) override
    {
        post_to_gtk([queue = m_queue, changed = std::move(changed)]() mutable {
            queue->add_owner_watcher(std::move(changed));
        });
    }

private:
    void enqueue(ReadKind kind, ClipboardFilesDone names_done, ClipboardImageDone image_done)
    {
        auto read = std::make_shared<SelectionRead>();
        read->kind = kind;
        read->names_done = std::move(names_done);
        read->image_done = std::move(image_done);
        read->timing = m_timing;
        post_to_gtk([queue = m_queue, read = std::move(read)]() mutable { queue->push(std::move(read)); });
    }

    Timing m_timing;
    // Shared with the posted tasks; never destroyed before them (the reader is held for the process's life).
    std::shared_ptr<SelectionQueue> m_queue;
};

}

std::shared_ptr<ClipboardReader> empty_clipboard() { return std::make_shared<EmptyClipboard>(); }

std::shared_ptr<ClipboardReader> gtk_clipboard(std::chrono::milliseconds owner_wait, std::chrono::milliseconds transfer_wait)
{
    return std::make_shared<GtkClipboardReader>(Timing { owner_wait, transfer_wait });
}

}
