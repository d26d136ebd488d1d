// "session-approvals.json": read leniently, written whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quorvel/executor/session_approvals.hpp"
#include "support/no_file_growth.hpp"
#include "support/planted_fifo.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

std::string read_text(fs::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_text(fs::path const& path, std::string const& text)
{
    std::ofstream { path, std::ios::binary | std::ios::trunc } << text;
}

TEST(SessionApprovals, Reading)
{
    testing::TempDir dir;
    auto path = dir.path() / "session-approvals.json";
    struct Case {
        std::string content;
        SessionIds ids;
    };
    Case const cases[] = {
        { R"(["b","a","b"])", { "a", "b" } },
        { " \n[ \"x\" ,\t\"y\" ]\n ", { "x", "y" } },
        { "[]", {} },
        { R"({"a":1})", {} },
        { R"(["a",1])", {} },
        { R"(["a"] x)", {} },
        { R"(["a")", {} },
        { "\xEF\xBB\xBF[\"a\"]", {} }, // a byte-order mark
        { "", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        write_text(path, c.content);
        EXPECT_EQ(load_session_approvals(path), c.ids);
    }
    EXPECT_EQ(load_session_approvals(dir.path() / "missing.json"), SessionIds {});
    EXPECT_EQ(load_session_approvals(std::nullopt), SessionIds {});
}

TEST(SessionApprovals, OnlyARegularFileWithinTheCapIsRead)
{
    testing::TempDir dir;
    auto path = dir.path() / "session-approvals.json";
    auto beside_fifo = testing::read_beside_planted_fifo(path, [&] { return load_session_approvals(path); });
    ASSERT_TRUE(beside_fifo.has_value()) << "reading stalled on the FIFO";
    EXPECT_EQ(*beside_fifo, SessionIds {});
    fs::remove(path);

    // A readable list padded with white space: read up to the cap, counted as unreadable one byte over it.
    std::string const list = R"(["a"])";
    for (auto size : { MAX_SESSION_APPROVALS_FILE_SIZE, MAX_SESSION_APPROVALS_FILE_SIZE + 1 }) {
        SCOPED_TRACE(size);
        write_text(path, list + std::string(size - list.size(), ' '));
        ASSERT_EQ(fs::file_size(path), size);
        EXPECT_EQ(load_session_approvals(path), size <= MAX_SESSION_APPROVALS_FILE_SIZE ? SessionIds { "a" } : SessionIds {});
    }
}

TEST(SessionApprovals, CompactForm)
{
    EXPECT_EQ(encode_session_approvals({}), "[]");
    EXPECT_EQ(encode_session_approvals({ "b", "a" }), R"(["a","b"])");
    EXPECT_EQ(encode_session_approvals({ "q\"\\\b\f\n\r\t\x01\x1f\x7f\xC3\xA9" }),
        R"(["q\"\\\b\f\n\r\t\u0001\u001f)" "\x7f\xC3\xA9" R"("])");
}

TEST(SessionApprovals, SavingAddsAndReplacesWhole)
{
    testing::TempDir dir;
    auto path = dir.path() / "session-approvals.json";
    save_session_approval(path, "b");
    EXPECT_EQ(read_text(path), R"(["b"])");
    write_text(path, R"(["b","a","b"])");
    save_session_approval(path, "c");
    EXPECT_EQ(read_text(path), R"(["a","b","c"])");

    // An id already there writes nothing.
    write_text(path, R"([ "a" ])");
    save_session_approval(path, "a");
    EXPECT_EQ(read_text(path), R"([ "a" ])");

    // An unreadable file is replaced by one holding only the new id.
    write_text(path, "{broken");
    save_session_approval(path, "n");
    EXPECT_EQ(read_text(path), R"(["n"])");
    EXPECT_FALSE(fs::exists(dir.path() / "session-approvals.json.tmp"));

    // A write that fails warns and leaves the old file as it was.
    testing::CapturedLog log;
    auto blocked = dir.path() / "blocked";
    fs::create_directories(blocked);
    write_text(blocked / "session-approvals.json", R"(["old"])");
    {
        testing::NoFileGrowth no_growth; // the temporary file cannot be written
        ASSERT_TRUE(no_growth.active());
        save_session_approval(blocked / "session-approvals.json", "new");
    }
    EXPECT_EQ(read_text(blocked / "session-approvals.json"), R"(["old"])");
    EXPECT_TRUE(log.contains("Couldn't save the session approval"));
}

}
}
