#include "platform/clipboard.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

#include "platform/selection_source.hpp"

namespace quorvel::platform {

namespace {

using Clock = std::chrono::steady_clock;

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

// One read of the selection: the owner's targets, then at most one target's data. Its limits count from the moment
// it was asked, whether it waited in the queue or not: the owner must have said what it offers by then + the owner
// wait, and the data must be whole by then + the transfer wait. When a limit passes, or the read is answered, its
// request is abandoned and the next read starts at once.
struct SelectionRead : std::enable_shared_from_this<SelectionRead> {
    ReadKind kind;
    // The waiter of a Files or Targets read (both take a list of names), or of an Image read.
    std::move_only_function<void(std::optional<std::vector<std::string>>)> names_done;
    ClipboardImageDone image_done;
    Timing timing;
    Clock::time_point asked;
    std::weak_ptr<SelectionQueue> queue;
    // Whether the owner has said what it offers in this attempt, and whether that includes a target asked for.
    bool offers_known { false };
    bool wanted_offered { false };
    // Counts the attempts (a new owner starts one): what an earlier attempt posted is not acted on.
    unsigned attempt { 0 };
    // The owner this attempt asks, when the source can tell.
    std::optional<unsigned long> owner;
    guint offers_timer { 0 };
    guint transfer_timer { 0 };
    std::unique_ptr<PendingSelection> pending;
    bool answered { false };

    void arm();
    void start(SelectionSource& source);
    void restart();
    void on_targets(SelectionSource& source, std::optional<std::vector<std::string>> const& offered);
    void on_data(std::string const& target, SelectionData data);
    void give_up();
    void end();

    template <typename Value>
    void answer(Value value)
    {
        if (answered)
            return;
        answered = true;
        try {
            if constexpr (std::is_same_v<Value, ClipboardImageRead>)
                std::exchange(image_done, nullptr)(std::move(value));
            else
                std::exchange(names_done, nullptr)(std::move(value));
        } catch (...) {
            // The waiter's own failure must not unwind into GTK.
        }
        end();
    }
};

using ReadPtr = std::shared_ptr<SelectionRead>;

guint timer(Clock::time_point due, std::move_only_function<void()> fire)
{
    using Task = std::move_only_function<void()>;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    auto run = [](gpointer data) noexcept -> gboolean {
        try {
            (*static_cast<Task*>(data))();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    };
    auto release = [](gpointer data) noexcept { delete static_cast<Task*>(data); };
    return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, left.count())), run,
        new Task(std::move(fire)), release);
}

void cancel(guint& source)
{
    if (source != 0)
        g_source_remove(std::exchange(source, 0));
}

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
        watch();
        read->queue = weak_from_this();
        read->arm();
        m_waiting.push_back(std::move(read));
        if (!m_running)
            next();
    }
    // The read is answered or gave up: it leaves the queue, and the next one starts from the loop (not inside the
    // answer of the request that ended, which GTK or GDK still finishes after us).
    void ended(SelectionRead* read)
    {
        if (m_running.get() == read) {
            auto keep = std::move(m_running);
            post_to_gtk([weak = weak_from_this()] {
                if (auto queue = weak.lock(); queue && !queue->m_running)
                    queue->next();
            });
            return;
        }
        std::erase_if(m_waiting, [read](ReadPtr const& waiting) { return waiting.get() == read; });
    }
    void add_owner_watcher(std::move_only_function<void()> changed)
    {
        watch();
        m_watchers.push_back(std::move(changed));
    }
    SelectionSource& source()
    {
        if (!m_source)
            m_source = x11_selection_source();
        if (!m_source)
            m_source = gtk_selection_source();
        return *m_source;
    }
    void next()
    {
        if (m_waiting.empty())
            return;
        m_running = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_running->start(source());
    }

private:
    void watch()
    {
        if (m_watching)
            return;
        m_watching = true;
        auto on_owner_change = [](GtkClipboard*, GdkEvent*, gpointer user) noexcept {
            auto* self = static_cast<SelectionQueue*>(user);
            // What the running read asked of the last owner may never come, or mix two copies: it asks anew. A
            // change told late, from before the read asked, is no change for it.
            if (auto running = self->m_running; running && self->m_source) {
                auto now = self->m_source->owner();
                if (!now || !running->owner || *now != *running->owner)
                    running->restart();
            }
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

    std::shared_ptr<SelectionSource> m_source;
    std::deque<ReadPtr> m_waiting;
    ReadPtr m_running;
    bool m_watching { false };
    GtkClipboard* m_clipboard { nullptr };
    gulong m_handler { 0 };
    std::vector<std::move_only_function<void()>> m_watchers;
};

void SelectionRead::arm()
{
    // Each timer holds the read only weakly: an answered read is gone with its timers cancelled.
    offers_timer = timer(asked + timing.owner_wait, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->offers_timer = 0;
            if (!self->offers_known)
                self->give_up();
        }
    });
    if (kind == ReadKind::Targets)
        return;
    transfer_timer = timer(asked + timing.transfer_wait, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->transfer_timer = 0;
            self->give_up();
        }
    });
}

void SelectionRead::start(SelectionSource& source)
{
    ++attempt;
    offers_known = false;
    wanted_offered = false;
    owner = source.owner();
    pending = source.request_targets([this, &source](std::optional<std::vector<std::string>> offered) {
        // The request is dropped before this read is: `this` is alive whenever it answers.
        on_targets(source, offered);
    });
}

// The clipboard got a new owner while this read ran: whatever it asked is abandoned and asked of the new owner, who
// gets the owner wait of its own to say what it offers, within the read's transfer limit.
void SelectionRead::restart()
{
    if (answered)
        return;
    ++attempt;
    pending.reset();
    offers_known = false;
    wanted_offered = false;
    if (kind != ReadKind::Targets) {
        cancel(offers_timer);
        auto due = std::min(Clock::now() + timing.owner_wait, asked + timing.transfer_wait);
        offers_timer = timer(due, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->offers_timer = 0;
                if (!self->offers_known)
                    self->give_up();
            }
        });
    }
    // From the loop: GDK is inside its owner-change handling.
    post_to_gtk([self = shared_from_this()] {
        auto queue = self->queue.lock();
        if (queue && !self->answered && !self->pending)
            self->start(queue->source());
    });
}

void SelectionRead::give_up()
{
    switch (kind) {
    case ReadKind::Files:
        answer(Files {});
        break;
    case ReadKind::Image:
        // An owner that never said it holds an image offered none: nothing "could not be read".
        answer(ClipboardImageRead { std::unexpected(
            wanted_offered ? ClipboardImageMiss::Unreadable : ClipboardImageMiss::NotOffered) });
        break;
    case ReadKind::Targets:
        answer(Targets {});
        break;
    }
}

void SelectionRead::end()
{
    cancel(offers_timer);
    cancel(transfer_timer);
    // Abandons the request under way, if any.
    pending.reset();
    // Keeps this read alive while the queue lets go of it.
    auto self = shared_from_this();
    if (auto held = queue.lock())
        held->ended(this);
}

void SelectionRead::on_targets(SelectionSource& source, std::optional<std::vector<std::string>> const& listed)
{
    offers_known = true;
    std::set<std::string> offered;
    if (listed)
        offered.insert(listed->begin(), listed->end());
    if (kind == ReadKind::Targets) {
        answer(offered.empty() ? Targets {} : Targets { std::vector(offered.begin(), offered.end()) });
        return;
    }
    std::string wanted;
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
        return;
    }
    wanted_offered = true;
    // Only targets the owner announces are asked for: some owners answer any request with whatever they hold.
    // Posted: the targets' request is still finishing.
    post_to_gtk([self = shared_from_this(), &source, wanted = std::move(wanted), attempt = attempt] {
        if (self->answered || self->attempt != attempt)
            return;
        self->pending = source.request_data(wanted, MAX_CLIPBOARD_IMAGE_BYTES,
            [read = self.get(), wanted](SelectionData data) { read->on_data(wanted, std::move(data)); });
    });
}

void SelectionRead::on_data(std::string const& target, SelectionData data)
{
    using End = SelectionData::End;
    if (kind == ReadKind::Files) {
        Files paths;
        if (data.end == End::Whole && !data.bytes.empty())
            paths = target == "text/uri-list" ? paths_from_uri_list(data.bytes) : paths_from_copied_files(data.bytes);
        answer(std::move(paths));
    } else if (data.end == End::TooLarge) {
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::TooLarge) });
    } else if (data.end != End::Whole || data.bytes.empty()) {
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::Unreadable) });
    } else {
        answer(ClipboardImageRead { ClipboardImageData { target, std::move(data.bytes) } });
    }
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
        read->asked = Clock::now();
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
