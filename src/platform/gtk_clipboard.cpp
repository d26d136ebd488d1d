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
    using ClipboardReader::read_files;
    using ClipboardReader::read_image;
    void read_files(ClipboardFilesDone done, ClipboardMoment) override { done(std::nullopt); }
    void read_image(ClipboardImageDone done, ClipboardMoment) override
    {
        done(std::unexpected(ClipboardImageMiss::NotOffered));
    }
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

// One read of the selection: the owner's targets, then at most one target's data. A read waits its turn in the
// queue; once it starts, the owner has the owner wait to say what it offers and the data must be whole within the
// transfer wait, and the read is answered at the latest at its asking + the transfer wait + the owner wait, queued
// or not. When a limit passes, or the read is answered, its request is abandoned and the next read starts at once.
// A read of files or an image wants the copy that was on the clipboard at `copy_at`: once the clipboard has a new
// owner since then, it reads nothing more and answers so.
struct SelectionRead : std::enable_shared_from_this<SelectionRead> {
    ReadKind kind;
    // The waiter of a Files or Targets read (both take a list of names), or of an Image read.
    std::move_only_function<void(std::optional<std::vector<std::string>>)> names_done;
    ClipboardImageDone image_done;
    Timing timing;
    Clock::time_point asked;
    Clock::time_point copy_at;
    std::weak_ptr<SelectionQueue> queue;
    bool started { false };
    // Whether the owner has said what it offers in this attempt, and whether that includes a target asked for.
    bool offers_known { false };
    bool wanted_offered { false };
    // Whether the owner was given its whole owner wait (not cut short by the read's overall limit).
    bool owner_waited { false };
    // Counts the attempts (a new owner of an offers read starts one): what an earlier attempt posted is not acted on.
    unsigned attempt { 0 };
    guint offers_timer { 0 };
    guint limit_timer { 0 };
    std::unique_ptr<PendingSelection> pending;
    bool answered { false };

    Clock::time_point overall() const { return asked + timing.transfer_wait + timing.owner_wait; }
    void arm();
    void start(SelectionSource& source);
    void wait_for_offers();
    void restart();
    bool copy_is_gone(SelectionSource& source);
    void on_copy_gone();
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
        if (m_source)
            m_source->watch_ownership(nullptr);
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
        watch();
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
        m_source = x11_selection_source();
        if (!m_source)
            m_source = wayland_selection_source();
        if (!m_source)
            m_source = gtk_selection_source();
        // Told by the source in the order of the display's events, before any answer sent after the change.
        m_source->watch_ownership([this] {
            auto running = m_running;
            if (running && (running->kind == ReadKind::Targets || running->copy_is_gone(*m_source)))
                running->on_copy_gone();
        });
        auto on_owner_change = [](GtkClipboard*, GdkEvent*, gpointer user) noexcept {
            auto* self = static_cast<SelectionQueue*>(user);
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

// The overall limit, from the asking: it holds whether the read waits in the queue or has started.
void SelectionRead::arm()
{
    // Each timer holds the read only weakly: an answered read is gone with its timers cancelled.
    limit_timer = timer(overall(), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->limit_timer = 0;
            self->give_up();
        }
    });
}

void SelectionRead::start(SelectionSource& source)
{
    started = true;
    if (copy_is_gone(source)) {
        on_copy_gone();
        return;
    }
    // The read's own limits count from here: waiting its turn spent none of the owner's wait.
    if (kind != ReadKind::Targets) {
        auto const due = std::min(Clock::now() + timing.transfer_wait, overall());
        if (due < overall()) {
            cancel(limit_timer);
            limit_timer = timer(due, [weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    self->limit_timer = 0;
                    self->give_up();
                }
            });
        }
    }
    wait_for_offers();
    ++attempt;
    offers_known = false;
    wanted_offered = false;
    pending = source.request_targets([this, &source](std::optional<std::vector<std::string>> offered) {
        // The request is dropped before this read is: `this` is alive whenever it answers.
        on_targets(source, offered);
    });
}

// The owner's own wait to say what it offers, from now, within the read's overall limit.
void SelectionRead::wait_for_offers()
{
    cancel(offers_timer);
    auto const own = Clock::now() + timing.owner_wait;
    owner_waited = own <= overall();
    offers_timer = timer(std::min(own, overall()), [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->offers_timer = 0;
            if (!self->offers_known)
                self->give_up();
        }
    });
}

// An offers read always reads the owner of the moment.
bool SelectionRead::copy_is_gone(SelectionSource& source)
{
    return kind != ReadKind::Targets && source.changed_since(copy_at);
}

// The clipboard got a new owner. A read of files or an image wanted the copy of its asking, which is gone: it says
// so at once and never reads the new copy in its place. An offers read asks the new owner.
void SelectionRead::on_copy_gone()
{
    if (answered)
        return;
    switch (kind) {
    case ReadKind::Files:
        // No list; the image read of the same paste then finds the copy gone too and says so.
        answer(Files {});
        break;
    case ReadKind::Image:
        answer(ClipboardImageRead { std::unexpected(ClipboardImageMiss::Changed) });
        break;
    case ReadKind::Targets:
        restart();
        break;
    }
}

// The clipboard got a new owner while this offers read ran: whatever it asked is abandoned and asked of the new
// owner, who gets the owner wait of its own to say what it offers, within the read's overall limit.
void SelectionRead::restart()
{
    if (answered || !started)
        return;
    ++attempt;
    pending.reset();
    offers_known = false;
    wanted_offered = false;
    // From the loop: the source is inside its own event handling.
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
        // An owner that had its whole wait and never said it holds an image offered none: nothing "could not be
        // read". A read whose limit passed before its owner had that wait (other reads held the clipboard) cannot
        // say the image is not there.
        answer(ClipboardImageRead { std::unexpected(wanted_offered || !started || (!offers_known && !owner_waited)
                ? ClipboardImageMiss::Unreadable
                : ClipboardImageMiss::NotOffered) });
        break;
    case ReadKind::Targets:
        answer(Targets {});
        break;
    }
}

void SelectionRead::end()
{
    cancel(offers_timer);
    cancel(limit_timer);
    // Abandons the request under way, if any.
    pending.reset();
    // Keeps this read alive while the queue lets go of it.
    auto self = shared_from_this();
    if (auto held = queue.lock())
        held->ended(this);
}

void SelectionRead::on_targets(SelectionSource& source, std::optional<std::vector<std::string>> const& listed)
{
    if (copy_is_gone(source)) {
        on_copy_gone();
        return;
    }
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
            [read = self.get(), &source, wanted](SelectionData data) {
                if (read->copy_is_gone(source))
                    read->on_copy_gone();
                else
                    read->on_data(wanted, std::move(data));
            });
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
        // The source is made at once: a Wayland compositor tells a new data device of the selection only when it
        // changes or the window gains the keyboard, so one made at the first paste would not know what is offered.
        post_to_gtk([queue = m_queue] { (void)queue->source(); });
    }

    using ClipboardReader::read_files;
    using ClipboardReader::read_image;
    void read_files(ClipboardFilesDone done, ClipboardMoment copy_at) override
    {
        enqueue(ReadKind::Files, std::move(done), nullptr, copy_at);
    }
    void read_image(ClipboardImageDone done, ClipboardMoment copy_at) override
    {
        enqueue(ReadKind::Image, nullptr, std::move(done), copy_at);
    }
    void read_targets(ClipboardTargetsDone done) override
    {
        enqueue(ReadKind::Targets, std::move(done), nullptr, Clock::now());
    }

    void watch_owner(std::move_only_function<void()> changed) override
    {
        post_to_gtk([queue = m_queue, changed = std::move(changed)]() mutable {
            queue->add_owner_watcher(std::move(changed));
        });
    }

private:
    void enqueue(ReadKind kind, ClipboardFilesDone names_done, ClipboardImageDone image_done, ClipboardMoment copy_at)
    {
        auto read = std::make_shared<SelectionRead>();
        read->kind = kind;
        read->names_done = std::move(names_done);
        read->image_done = std::move(image_done);
        read->timing = m_timing;
        read->asked = Clock::now();
        read->copy_at = std::min(copy_at, read->asked);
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
