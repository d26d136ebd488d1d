// The journal of interrupted operations read from a file someone else may have put in its place: it is read
// without following links and without blocking, only up to a small size, and keeps a bounded number of ids.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "helper/operation_journal.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::size_t MiB = 1024 * 1024;

// The child's address space now, in bytes.
rlim_t address_space()
{
    std::ifstream statm { "/proc/self/statm" };
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child process that may take at most `headroom` more bytes of address space than it has on
// starting (a larger allocation fails and ends it). The child's exit code, or none when it was ended by a signal
// or was still running after 30 s: a hang guard, not a measurement.
std::optional<int> run_bounded(std::function<int()> const& body, rlim_t headroom)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        rlimit limit { address_space() + headroom, RLIM_INFINITY };
        ::setrlimit(RLIMIT_AS, &limit);
        int code = 1;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    for (int waited = 0; waited < 3000; ++waited) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::canonical(temp.path()) / "state";
        auto opened = OperationJournal::open(folder, "acc-0", "w1");
        ASSERT_TRUE(opened.has_value());
        journal.emplace(*opened);
    }

    void write_ids(fs::path const& path, std::size_t count)
    {
        auto ids = Json::array();
        for (std::size_t i = 0; i < count; ++i)
            ids.push_back("r" + std::to_string(i));
        std::ofstream { path } << Json { { "unfinished", ids } }.dump();
    }

    quorvel::testing::TempDir temp;
    fs::path folder;
    std::optional<OperationJournal> journal;
};

TEST_F(Journal, AHostileFileInItsPlaceReadsAsEmptyWithinBoundedMemory)
{
    auto const& path = journal->path();
    auto good = folder / "elsewhere.json";
    write_ids(good, 3);
    struct Case {
        std::string name;
        std::function<void()> plant;
    };
    std::vector<Case> const cases {
        { "a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); } },
        { "a sparse file of 1 GiB",
            [&] {
                std::ofstream { path } << R"({"unfinished":["r1")";
                fs::resize_file(path, 1024 * MiB);
            } },
        { "a FIFO nobody writes to", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); } },
        // Even a link to a well-formed journal: whoever can place a link could point it anywhere.
        { "a link to a journal", [&] { fs::create_symlink(good, path); } },
        { "a journal just past the size it is read to",
            [&] {
                std::ofstream { path } << R"({"unfinished":["r1"],"pad":")" << std::string(MAX_JOURNAL_BYTES, 'x') << "\"}";
            } },
    };
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove(path);
        item.plant();
        auto code = run_bounded([&] { return journal->unfinished().empty() ? 0 : 2; }, 64 * MiB);
        EXPECT_EQ(code, 0) << "none: the child ran out of memory or blocked";
    }
    // The journal is written anew, whole, in place of what was there.
    fs::remove(path);
    ::mkfifo(path.c_str(), 0600);
    EXPECT_TRUE(journal->add("r9"));
    EXPECT_EQ(journal->unfinished(), std::vector<std::string> { "r9" });
}

TEST_F(Journal, KeepsTheMostRecentIdsOnly)
{
    // 3,000 short ids fit in the size read; the last 100 are kept, oldest first.
    write_ids(journal->path(), 3000);
    auto ids = journal->unfinished();
    ASSERT_EQ(ids.size(), MAX_JOURNAL_IDS);
    EXPECT_EQ(ids.front(), "r2900");
    EXPECT_EQ(ids.back(), "r2999");

    // Adding to a full journal drops the oldest.
    EXPECT_TRUE(journal->add("new"));
    ids = journal->unfinished();
    ASSERT_EQ(ids.size(), MAX_JOURNAL_IDS);
    EXPECT_EQ(ids.front(), "r2901");
    EXPECT_EQ(ids.back(), "new");

    // Ids that are no request ids are left out: empty, too long, repeated, not text.
    std::ofstream { journal->path() } << Json { { "unfinished",
        { "a", "", std::string(MAX_JOURNAL_ID_BYTES + 1, 'x'), "a", 7, std::string(MAX_JOURNAL_ID_BYTES, 'y') } } }
                                              .dump();
    EXPECT_EQ(journal->unfinished(), (std::vector<std::string> { "a", std::string(MAX_JOURNAL_ID_BYTES, 'y') }));
}

}
}
