// The GTK clipboard reader against owners that are slow, frozen, changing, huge or oddly named: a small X client of
// the tests (tests/fakes/x_clipboard_owner.cpp) owns CLIPBOARD. Needs an X display: run under xvfb-run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/clipboard_offers.hpp"
#include "platform/clipboard.hpp"
#include "support/child_peak_memory.hpp"

// After the project's headers: Xlib defines macros that clash with their names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quorvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Room a loaded machine needs beyond a limit before the answer is in.
constexpr auto MARGIN = seconds(4);

// The processor time this thread has used: the work it did, without the time a loaded machine kept it waiting for a
// core or the X server.
Clock::duration thread_work()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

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

// The test owner, started with `arguments`, owning CLIPBOARD until it is replaced or the test ends.
class Owner {
public:
    explicit Owner(std::vector<std::string> arguments)
    {
        auto* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), 0, CurrentTime);
        XSync(display, False);
        arguments.insert(arguments.begin(), QUORVEL_CLIPBOARD_OWNER);
        std::vector<gchar*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        bool spawned = g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
            nullptr, &m_pid, nullptr, &m_output, nullptr, &error);
        g_clear_error(&error);
        EXPECT_TRUE(spawned);
        if (spawned)
            ::fcntl(m_output, F_SETFL, ::fcntl(m_output, F_GETFL) | O_NONBLOCK);
        EXPECT_TRUE(iterate_until([&] { return said("owning"); }, seconds(30)));
    }
    Owner(Owner const&) = delete;
    Owner& operator=(Owner const&) = delete;
    ~Owner()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGCONT);
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0)
            ::close(m_output);
    }
    // Whether the owner has printed `line` so far.
    bool said(std::string const& line)
    {
        char buffer[256];
        for (ssize_t count; m_output >= 0 && (count = ::read(m_output, buffer, sizeof buffer)) > 0;)
            m_printed.append(buffer, static_cast<std::size_t>(count));
        return m_printed.find(line + "\n") != std::string::npos;
    }
    void freeze() { ::kill(m_pid, SIGSTOP); }
    // Takes the selection again from the same window (`--retake-bytes`), as a toolkit program does for a new copy.
    void retake() { ::kill(m_pid, SIGUSR1); }

private:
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

class ClipboardOwners : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display; run under xvfb-run"; }

    template <typename Value, typename Ask>
    std::shared_ptr<Answer<Value>> ask(Ask ask_reader)
    {
        auto answer = std::make_shared<Answer<Value>>();
        ask_reader([answer](Value value) { (*answer)(std::move(value)); });
        return answer;
    }
    std::shared_ptr<Answer<ClipboardImageRead>> image(ClipboardReader& reader)
    {
        return ask<ClipboardImageRead>([&](auto done) { reader.read_image(std::move(done)); });
    }
    std::shared_ptr<Answer<Names>> files(ClipboardReader& reader)
    {
        return ask<Names>([&](auto done) { reader.read_files(std::move(done)); });
    }
    std::shared_ptr<Answer<Names>> targets(ClipboardReader& reader)
    {
        return ask<Names>([&](auto done) { reader.read_targets(std::move(done)); });
    }
};

// "image/png" served in pieces of 64 KiB, one every 25 s: under GTK's own 30 s give-up, so only our limits end it.
std::vector<std::string> trickling_owner()
{
    return { "--target", "image/png", "--bytes", "4194304", "--piece", "65536", "--pause-ms", "25000" };
}

TEST_F(ClipboardOwners, ATricklingOwnerHoldsNoReadPastItsOwnLimits)
{
    auto reader = gtk_clipboard(milliseconds(3000), milliseconds(10000));
    auto slow = std::make_unique<Owner>(trickling_owner());
    auto stuck = image(*reader);
    ASSERT_TRUE(iterate_until([&] { return slow->said("piece 1"); }));
    // Asked while the transfer is stuck: it waits its turn, then the owner (still stuck, deaf to new requests) has
    // its own 3 s; the whole read is bounded by the transfer wait and the owner wait from its asking.
    auto list = files(*reader);
    ASSERT_TRUE(iterate_until([&] { return stuck->in() && list->in(); }));
    EXPECT_FALSE(list->value->has_value());
    EXPECT_LT(list->took, seconds(10) + seconds(3) + MARGIN);
    ASSERT_FALSE(stuck->value->has_value());
    EXPECT_EQ(stuck->value->error(), ClipboardImageMiss::Unreadable);
    EXPECT_LT(stuck->took, seconds(10) + MARGIN);
    // The next owner's image is read within its own limits, though the first owner still holds its transfer open.
    Owner next { { "--target", "image/png", "--bytes", "5000" } };
    auto read = image(*reader);
    ASSERT_TRUE(iterate_until([&] { return read->in(); }));
    ASSERT_TRUE(read->value->has_value());
    EXPECT_EQ((*read->value)->bytes.size(), 5000u);
    EXPECT_LT(read->took, seconds(3) + MARGIN);
}

TEST_F(ClipboardOwners, AReadQueuedBehindASlowOneGivesTheOwnerItsOwnWait)
{
    auto reader = gtk_clipboard();
    // 8 pieces of 64 KiB, one every 700 ms: the transfer outlasts the owner wait, and this owner serves one transfer
    // at a time, so the second read's owner can answer only once the first read is done.
    Owner owner { { "--target", "image/png", "--bytes", "524288", "--piece", "65536", "--pause-ms", "700" } };
    auto first = image(*reader);
    ASSERT_TRUE(iterate_until([&] { return owner.said("piece 1"); }));
    auto second = image(*reader);
    ASSERT_TRUE(iterate_until([&] { return first->in() && second->in(); }, seconds(150)));
    for (auto const* read : { first.get(), second.get() }) {
        ASSERT_TRUE(read->value->has_value()) << static_cast<int>(read->value->error());
        EXPECT_EQ((*read->value)->bytes.size(), 524288u);
    }
}

TEST_F(ClipboardOwners, AFrozenOwnerOffersNothingWithinTheOwnerWait)
{
    auto reader = gtk_clipboard();
    Owner owner { { "--target", "image/png", "--bytes", "5000" } };
    owner.freeze();
    auto list = files(*reader);
    auto picture = image(*reader);
    ASSERT_TRUE(iterate_until([&] { return list->in() && picture->in(); }));
    EXPECT_FALSE(list->value->has_value());
    EXPECT_LT(list->took, CLIPBOARD_OWNER_WAIT + MARGIN);
    // It never said it holds an image: nothing was offered, so nothing "could not be read".
    ASSERT_FALSE(picture->value->has_value());
    EXPECT_EQ(picture->value->error(), ClipboardImageMiss::NotOffered);
    EXPECT_LT(picture->took, CLIPBOARD_OWNER_WAIT + MARGIN);
}

TEST_F(ClipboardOwners, AReadWhoseCopyIsReplacedSaysSoAndTheNextReadGetsTheNewCopy)
{
    auto reader = gtk_clipboard();
    // Another program copies during the transfer, or the owner's own program makes a new copy from the same window:
    // the first read never answers with the later copy.
    for (bool const same_window : { false, true }) {
        SCOPED_TRACE(same_window ? "same owner window" : "another owner");
        auto arguments = trickling_owner();
        if (same_window)
            arguments.insert(arguments.end(), { "--retake-bytes", "7000" });
        auto slow = std::make_unique<Owner>(arguments);
        auto first = image(*reader);
        ASSERT_TRUE(iterate_until([&] { return slow->said("piece 1"); }));
        std::unique_ptr<Owner> next;
        if (same_window) {
            slow->retake();
            ASSERT_TRUE(iterate_until([&] { return slow->said("retaken"); }));
        } else {
            next = std::make_unique<Owner>(std::vector<std::string> { "--target", "image/png", "--bytes", "7000" });
        }
        auto second = image(*reader);
        ASSERT_TRUE(iterate_until([&] { return first->in() && second->in(); }, seconds(120)));
        ASSERT_FALSE(first->value->has_value()) << "the first read got " << (*first->value)->bytes.size() << " bytes";
        EXPECT_EQ(first->value->error(), ClipboardImageMiss::Changed);
        // At the change, not at the transfer's limit.
        EXPECT_LT(first->took, CLIPBOARD_TRANSFER_WAIT / 2);
        ASSERT_TRUE(second->value->has_value()) << static_cast<int>(second->value->error());
        EXPECT_EQ((*second->value)->bytes.size(), 7000u);
    }
}

TEST_F(ClipboardOwners, AnOwnerFloodingItsTransferHoldsNeitherTheLoopNorTheMemory)
{
    auto reader = gtk_clipboard(milliseconds(3000), milliseconds(10000));
    // An INCR transfer announced, then a million one-byte appends without waiting for a single delete.
    Owner owner { { "--target", "image/png", "--flood", "1000000" } };
    auto const before = testing::own_status_bytes("VmRSS");
    auto read = image(*reader);
    // Measured as the work the turn did, not its wall-clock time: at load 45 a turn of bounded work took 3.6 s of
    // waiting for a core. The flood made one turn work through every notice that had come in, for as long as it lasted.
    Clock::duration longest_turn {};
    auto const started = Clock::now();
    while (!(read->in() && owner.said("flooded")) && Clock::now() - started < seconds(300)) {
        auto const turn = thread_work();
        g_main_context_iteration(nullptr, FALSE);
        longest_turn = std::max(longest_turn, thread_work() - turn);
        g_usleep(2000);
    }
    ASSERT_TRUE(read->in());
    ASSERT_FALSE(read->value->has_value());
    EXPECT_EQ(read->value->error(), ClipboardImageMiss::Unreadable);
    EXPECT_LT(read->took, seconds(10) + MARGIN);
    // One turn of the loop does a bounded amount of work, whatever the owner sends.
    EXPECT_LT(longest_turn, seconds(2)) << std::chrono::duration_cast<milliseconds>(longest_turn).count() << " ms";
    ASSERT_TRUE(owner.said("flooded"));
    // What the owner sent after the read ended is dropped with its window, and nothing the flood made stays.
    iterate_until([] { return false; }, milliseconds(500));
    auto const after = testing::own_status_bytes("VmRSS");
    EXPECT_LT(after, before + 64ull * 1024 * 1024) << "grew by " << (after - before) / (1024 * 1024) << " MiB";
}

#ifdef __SANITIZE_ADDRESS__
constexpr std::uint64_t SANITIZER_SHADOW_OF_BOUND = MAX_CLIPBOARD_IMAGE_BYTES / 8;
#else
constexpr std::uint64_t SANITIZER_SHADOW_OF_BOUND = 0;
#endif

TEST_F(ClipboardOwners, AHugeImageIsRefusedWithoutHoldingMoreThanTheBound)
{
    auto reader = gtk_clipboard();
    auto const gib = std::to_string(1024ull * 1024 * 1024);
    // Announced as it is, or as 0 bytes (INCR's size is only a lower bound): then it is refused as it arrives.
    for (auto const* announce : { "1073741824", "0" }) {
        SCOPED_TRACE(announce);
        Owner owner { { "--target", "image/png", "--bytes", gib, "--piece", std::to_string(1024 * 1024), "--announce", announce } };
        ASSERT_TRUE(testing::reset_own_peak_rss());
        auto const before = testing::own_status_bytes("VmHWM");
        auto read = image(*reader);
        ASSERT_TRUE(iterate_until([&] { return read->in(); }, seconds(120)));
        auto const peak = testing::own_status_bytes("VmHWM");
        ASSERT_FALSE(read->value->has_value());
        EXPECT_EQ(read->value->error(), ClipboardImageMiss::TooLarge);
        // The bound itself, and a few pieces of the owner's in flight besides; in a sanitizer build also the
        // sanitizer's shadow of the bound (a byte for every eight), resident but not the reader's.
        EXPECT_LT(peak - before, MAX_CLIPBOARD_IMAGE_BYTES + SANITIZER_SHADOW_OF_BOUND + 48ull * 1024 * 1024)
            << "peak grew by " << (peak - before) / (1024 * 1024) << " MiB";
    }
}

TEST_F(ClipboardOwners, TargetNamesThatAreNotUtf8ReachThePageReplaced)
{
    auto reader = gtk_clipboard();
    Owner owner { { "--target", "image/png", "--garbage-targets", "300" } };
    auto offers = targets(*reader);
    ASSERT_TRUE(iterate_until([&] { return offers->in(); }));
    ASSERT_TRUE(offers->value->has_value());
    auto const& names = **offers->value;
    // "TARGETS", "image/png" and the 300 others.
    EXPECT_EQ(names.size(), 302u);
    std::size_t replaced = 0;
    for (auto const& name : names) {
        EXPECT_TRUE(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) << name;
        replaced += name.find("\xEF\xBF\xBD") != std::string::npos;
    }
    EXPECT_EQ(replaced, 100u);
    EXPECT_NE(std::find(names.begin(), names.end(), "image/png"), names.end());
    EXPECT_NO_THROW((void)clipboard_offers_payload(*offers->value).dump());
}

}
}
