#include "quorvel/workspaces/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "support/no_file_growth.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvel-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    ScratchFolder(ScratchFolder const&) = delete;
    ScratchFolder& operator=(ScratchFolder const&) = delete;
    fs::path const& path() const { return m_path; }

private:
    fs::path m_path;
};

void write_file(fs::path const& path, std::string_view bytes)
{
    std::ofstream out { path, std::ios::binary | std::ios::trunc };
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<fs::path> entries(fs::path const& folder)
{
    std::vector<fs::path> names;
    for (auto const& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// The record that RECORD below describes, with every default.
Workspace record_w1()
{
    Workspace workspace {};
    workspace.id = "w1";
    workspace.path = "/p";
    workspace.name = "p";
    workspace.user_id = "u1";
    workspace.last_used_at = 5;
    workspace.approval_policy = ApprovalPolicy::Ask;
    return workspace;
}

constexpr std::string_view RECORD
    = R"({"id": "w1", "path": "/p", "name": "p", "user_id": "u1", "last_used_at": 5, "approval_policy": "ask"})";

// A document with the required keys around the given text.
std::string store_with(std::string_view workspaces, std::string_view rest = "")
{
    return fmt::format(R"({{"workspaces": [{}], "application_paths": {{}}{}}})", workspaces, rest);
}

WorkspaceStore changed(std::function<void(WorkspaceStore&)> const& change)
{
    WorkspaceStore store;
    change(store);
    return store;
}

WorkspaceStore one_workspace(std::function<void(Workspace&)> const& change = [](Workspace&) {})
{
    Workspace workspace = record_w1();
    change(workspace);
    return changed([&](WorkspaceStore& store) { store.workspaces.push_back(workspace); });
}

TEST(WorkspaceStoreParse, Accepts)
{
    struct Case {
        std::string_view why;
        std::string text;
        WorkspaceStore expected;
    };
    Case const cases[] = {
        { "only the required keys", store_with(""), {} },
        { "white space around the value", " \n\t" + store_with("") + "\r\n ", {} },
        { "record with every default", store_with(RECORD), one_workspace() },
        { "keys in any order, null where allowed",
            R"({"projects_root": null, "application_paths": {}, "active_id": null, "workspaces": []})", {} },
        { "repeated application path: the later wins",
            R"({"workspaces": [], "application_paths": {"maya": "/a", "blender": "/x", "maya": "/b"}})",
            changed([](WorkspaceStore& s) {
                s.application_paths = { { "blender", "/x" }, { "maya", "/b" } };
            }) },
        { "repeated account: the later entry wins whole, not merged",
            store_with("", R"(, "accounts": {"u1": {"setup_seen": true}, "u1": {"notice_seen": true}})"),
            changed([](WorkspaceStore& s) {
                s.accounts["u1"] = AccountSetup { false, true, ApprovalPolicy::Ask };
            }) },
        { "repeated ids turned off count once", store_with("", R"(, "applications_off": ["maya", "blender", "maya"])"),
            changed([](WorkspaceStore& s) {
                s.applications_off = { "blender", "maya" };
            }) },
        { "variants as one-key objects",
            store_with(R"({"id": "w1", "path": "/p", "name": "p", "user_id": "u1", "last_used_at": 5,
                "approval_policy": {"allow": null}, "assets": {"never": null}})"),
            one_workspace([](Workspace& w) {
                w.approval_policy = ApprovalPolicy::Allow;
                w.assets = AssetLibraries::Never;
            }) },
        { "record as an array, defaults left off", store_with(R"(["w1", "/p", "p", "u1", 5, "ask"])"),
            one_workspace() },
        { "record as a full array", store_with(R"(["w1", "/p", "p", "u1", 5.5, "allow", false, "always", true])"),
            one_workspace([](Workspace& w) {
                w.last_used_at = 5.5;
                w.approval_policy = ApprovalPolicy::Allow;
                w.scripts = false;
                w.assets = AssetLibraries::Always;
                w.available = true;
            }) },
        { "account setup as an array", store_with("", R"(, "accounts": {"u1": [true]})"),
            changed([](WorkspaceStore& s) {
                s.accounts["u1"] = AccountSetup { true, false, ApprovalPolicy::Ask };
            }) },
        { "the store itself as an array", R"([[], "w9", {"maya": "/m"}])", changed([](WorkspaceStore& s) {
             s.active_id = "w9";
             s.application_paths["maya"] = "/m";
         }) },
        { "unknown keys are skipped, whatever they hold",
            store_with(R"({"id": "w1", "color": {"x": 1, "x": [null]}, "path": "/p", "name": "p", "user_id": "u1",
                "last_used_at": 5, "approval_policy": "ask"})",
                R"(, "accounts": {"u1": {"theme": null}})"),
            changed([](WorkspaceStore& s) {
                s.workspaces.push_back(record_w1());
                s.accounts["u1"] = AccountSetup {};
            }) },
        { "an extra top-level key", store_with("", R"(, "version": 3, "future": {"a": [1, 2]})"), {} },
        { "integer and negative times", store_with(R"(["w1", "/p", "p", "u1", -1700000000000, "ask"])"),
            one_workspace([](Workspace& w) { w.last_used_at = -1700000000000.0; }) },
        { "escapes in texts", store_with(R"(["w1", "/p\u0001\t", "Caf\u00e9 \ud83d\ude80", "u1", 5, "ask"])"),
            one_workspace([](Workspace& w) {
                w.path = "/p\x01\t";
                w.name = "Caf\xc3\xa9 \xf0\x9f\x9a\x80";
            }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto parsed = parse_workspace_store(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(WorkspaceStoreParse, RefusesWithAReason)
{
    struct Case {
        std::string_view why;
        std::string text;
        std::string_view reason; // part of the error text
    };
    std::string const record_without_user
        = R"({"id": "w1", "path": "/p", "name": "p", "last_used_at": 5, "approval_policy": "ask"})";
    auto with_policy = [](std::string_view policy) {
        return store_with(fmt::format(
            R"({{"id": "w1", "path": "/p", "name": "p", "user_id": "u1", "last_used_at": 5, "approval_policy": {}}})",
            policy));
    };
    std::string const deep = std::string(200, '[') + std::string(200, ']');
    Case const cases[] = {
        { "no application paths", R"({"workspaces": []})", "missing field `application_paths`" },
        { "no workspaces", R"({"application_paths": {}})", "missing field `workspaces`" },
        { "record without user id", store_with(record_without_user), "workspaces[0]: missing field `user_id`" },
        { "record key twice",
            store_with(R"({"id": "w1", "id": "w2", "path": "/p", "name": "p", "user_id": "u1", "last_used_at": 5,
                "approval_policy": "ask"})"),
            "workspaces[0]: duplicate field `id`" },
        { "store key twice", R"({"workspaces": [], "workspaces": [], "application_paths": {}})",
            "duplicate field `workspaces`" },
        { "account key twice", store_with("", R"(, "accounts": {"u1": {"setup_seen": true, "setup_seen": true}})"),
            "accounts[\"u1\"]: duplicate field `setup_seen`" },
        // The later entry wins, but an invalid earlier one still spoils the file.
        { "invalid entry overridden later", R"({"workspaces": [], "application_paths": {"maya": 5, "maya": "/m"}})",
            "application_paths[\"maya\"]: invalid type: a number, expected a string" },
        { "byte-order mark", "\xEF\xBB\xBF" + store_with(""), "byte-order mark" },
        { "text after the value", store_with("") + " x", "end of input" },
        { "a second value", store_with("") + "{}", "end of input" },
        { "white space JSON does not know", "\f" + store_with(""), "syntax error" },
        { "empty text", "", "unexpected end of input" },
        { "comment", "// store\n" + store_with(""), "syntax error" },
        { "null for scripts", store_with(R"(["w1", "/p", "p", "u1", 5, "ask", null])"),
            "workspaces[0].scripts: invalid type: null, expected a boolean" },
        { "null for last_used_at", store_with(R"(["w1", "/p", "p", "u1", null, "ask"])"),
            "last_used_at: invalid type: null" },
        { "null application paths", R"({"workspaces": [], "application_paths": null})",
            "application_paths: invalid type: null" },
        { "null among ids turned off", store_with("", R"(, "applications_off": [null])"), "applications_off[0]" },
        { "null account setup", store_with("", R"(, "accounts": {"u1": null})"),
            "accounts[\"u1\"]: invalid type: null" },
        { "null workspaces", R"({"workspaces": null, "application_paths": {}})", "workspaces: invalid type: null" },
        { "time as a string", store_with(R"(["w1", "/p", "p", "u1", "5", "ask"])"),
            "last_used_at: invalid type: a string, expected a number" },
        { "time out of range", store_with(R"(["w1", "/p", "p", "u1", 1e400, "ask"])"), "number overflow" },
        { "unknown variant", with_policy(R"("sometimes")"), "unknown variant `sometimes`" },
        { "variant word in another case", with_policy(R"("Ask")"), "unknown variant `Ask`" },
        { "variant object with two keys", with_policy(R"({"ask": null, "allow": null})"), "exactly one key, found 2" },
        { "variant object with the word twice", with_policy(R"({"ask": null, "ask": null})"),
            "exactly one key, found 2" },
        { "empty variant object", with_policy("{}"), "exactly one key, found 0" },
        { "variant object with a value", with_policy(R"({"ask": true})"),
            "approval_policy.ask: invalid type: a boolean, expected null" },
        { "variant as a number", with_policy("0"), "invalid type: a number, expected a variant word" },
        { "array record too long", store_with(R"(["w1", "/p", "p", "u1", 5, "ask", true, "ask", true, 1])"),
            "10 values, but a workspace has 9 fields" },
        { "array record missing a required value", store_with(R"(["w1", "/p", "p", "u1", 5])"),
            "missing value for field `approval_policy`" },
        { "account setup too long", store_with("", R"(, "accounts": {"u1": [true, true, "ask", 1]})"),
            "4 values, but an account setup has 3 fields" },
        { "not a store", R"("workspaces")", "invalid type: a string, expected a workspace store" },
        { "lone surrogate", store_with(R"(["w1", "/p", "\ud800", "u1", 5, "ask"])"), "surrogate" },
        { "nesting without bound", store_with("", ", \"x\": " + deep), "nesting deeper than 128 levels" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        auto parsed = parse_workspace_store(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    }
}

// The fixture of the written form: a whole and a fractional time, a non-ASCII name, control characters,
// a quotation mark and a backslash, maps given out of order.
WorkspaceStore golden_store()
{
    Workspace robot = record_w1();
    robot.id = "6f1c2a9e-3b7d-4c5e-9a1f-2d8e7b6c5a40";
    robot.path = "/home/ana/Projects/Robot";
    robot.name = "Robot";
    robot.user_id = "user-1";
    robot.last_used_at = 1700000000000.0;
    robot.available = true;

    Workspace cafe = record_w1();
    cafe.id = "w2";
    cafe.path = "/srv/tab\there\x01";
    cafe.name = "Caf\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97";
    cafe.user_id = "user-2";
    cafe.last_used_at = 1700000000123.5;
    cafe.approval_policy = ApprovalPolicy::Allow;
    cafe.scripts = false;
    cafe.assets = AssetLibraries::Never;

    WorkspaceStore store;
    store.workspaces = { robot, cafe };
    store.active_id = "w2";
    store.application_paths = { { "maya", "/opt/maya/bin/maya" }, { "blender", "C:\\\"quoted\"" } };
    store.applications_off = { "houdini", "cinema4d" };
    store.accounts = { { "user-2", AccountSetup { true, false, ApprovalPolicy::Allow } },
        { "user-1", AccountSetup { false, true, ApprovalPolicy::Ask } } };
    return store;
}

constexpr std::string_view GOLDEN_TEXT = R"({
  "workspaces": [
    {
      "id": "6f1c2a9e-3b7d-4c5e-9a1f-2d8e7b6c5a40",
      "path": "/home/ana/Projects/Robot",
      "name": "Robot",
      "user_id": "user-1",
      "last_used_at": 1700000000000.0,
      "approval_policy": "ask",
      "scripts": true,
      "assets": "ask",
      "available": true
    },
    {
      "id": "w2",
      "path": "/srv/tab\there\u0001",
      "name": "Café 漢字",
      "user_id": "user-2",
      "last_used_at": 1700000000123.5,
      "approval_policy": "allow",
      "scripts": false,
      "assets": "never",
      "available": false
    }
  ],
  "active_id": "w2",
  "application_paths": {
    "blender": "C:\\\"quoted\"",
    "maya": "/opt/maya/bin/maya"
  },
  "applications_off": [
    "cinema4d",
    "houdini"
  ],
  "projects_root": null,
  "accounts": {
    "user-1": {
      "setup_seen": false,
      "notice_seen": true,
      "approval_policy": "ask"
    },
    "user-2": {
      "setup_seen": true,
      "notice_seen": false,
      "approval_policy": "allow"
    }
  }
})";

TEST(WorkspaceStoreEncode, WritesTheGoldenTextByteForByte)
{
    EXPECT_EQ(encode_workspace_store(golden_store()), GOLDEN_TEXT);
}

TEST(WorkspaceStoreEncode, WritesTheEmptyStoreWithEveryKey)
{
    EXPECT_EQ(encode_workspace_store({}), R"({
  "workspaces": [],
  "active_id": null,
  "application_paths": {},
  "applications_off": [],
  "projects_root": null,
  "accounts": {}
})");
}

TEST(WorkspaceStoreEncode, WritesTimesInTheirShortestForm)
{
    struct Case {
        double value;
        std::string_view text;
    };
    double const infinity = std::numeric_limits<double>::infinity();
    Case const cases[] = {
        { 5, "5.0" }, // A whole number keeps its fraction.
        { 0, "0.0" },
        { -0.0, "-0.0" },
        { -2.5, "-2.5" },
        { 1700000000000, "1700000000000.0" },
        { 1700000000000.5, "1700000000000.5" },
        { 0.1, "0.1" },
        { 1.0 / 3, "0.3333333333333333" },
        { 1e15, "1000000000000000.0" },
        { 1234567890123456, "1234567890123456.0" }, // 16 digits: still plain.
        { 1e16, "1e16" },                           // Beyond them: exponent form.
        { 1.5e20, "1.5e20" },
        { 0.001, "0.001" },
        { 1e-5, "0.00001" }, // Down to here: plain decimals.
        { 1e-6, "1e-6" },
        { 1.25e-7, "1.25e-7" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e308" },
        { std::numeric_limits<double>::denorm_min(), "5e-324" },
        { std::nan(""), "null" },
        { infinity, "null" },
        { -infinity, "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto store = one_workspace([&](Workspace& w) { w.last_used_at = c.value; });
        std::string const text = encode_workspace_store(store);
        EXPECT_NE(text.find(fmt::format("\"last_used_at\": {},\n", c.text)), std::string::npos) << text;
        if (!std::isfinite(c.value))
            continue;
        auto parsed = parse_workspace_store(text);
        ASSERT_TRUE(parsed) << parsed.error();
        double const read_back = parsed->workspaces.at(0).last_used_at;
        EXPECT_EQ(read_back, c.value);
        EXPECT_EQ(std::signbit(read_back), std::signbit(c.value));
    }
}

TEST(WorkspaceStoreEncode, RoundTripsThroughParse)
{
    auto const store = golden_store();
    auto parsed = parse_workspace_store(encode_workspace_store(store));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, store);
}

TEST(WorkspaceStoreEncode, ReplacesInvalidUtf8InsteadOfFailing)
{
    auto store = one_workspace([](Workspace& w) { w.path = "/p/\xff"; });
    std::string const text = encode_workspace_store(store);
    EXPECT_NE(text.find("\"path\": \"/p/\xef\xbf\xbd\""), std::string::npos) << text;
    EXPECT_TRUE(parse_workspace_store(text));
}

TEST(WorkspaceStoreLoad, MissingFileGivesTheEmptyStoreAndTouchesNothing)
{
    ScratchFolder folder;
    auto loaded = load_workspace_store(folder.path() / "workspaces.json", 1234);
    EXPECT_EQ(loaded.store, WorkspaceStore {});
    EXPECT_FALSE(loaded.set_aside);
    EXPECT_FALSE(loaded.problem);
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(WorkspaceStoreLoad, SetsAnUnusableFileAsideWithItsBytes)
{
    struct Case {
        std::string_view why;
        std::string bytes;
    };
    Case const cases[] = {
        { "not JSON", "{not json" },
        { "JSON of the wrong form", R"({"workspaces": []})" },
        { "not UTF-8", "{\"workspaces\": [], \"application_paths\": {\"a\": \"\xff\"}}" },
        { "byte-order mark", "\xEF\xBB\xBF{\"workspaces\": [], \"application_paths\": {}}" },
        { "empty", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchFolder folder;
        auto const path = folder.path() / "workspaces.json";
        write_file(path, c.bytes);

        auto loaded = load_workspace_store(path, 1234);
        EXPECT_EQ(loaded.store, WorkspaceStore {});
        ASSERT_TRUE(loaded.set_aside);
        EXPECT_EQ(*loaded.set_aside, folder.path() / "workspaces.json.unreadable-1234");
        EXPECT_EQ(read_file(*loaded.set_aside), c.bytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        ASSERT_TRUE(loaded.problem);
        EXPECT_FALSE(loaded.problem->empty());
    }
}

TEST(WorkspaceStoreLoad, AFileOver64MiBIsSetAsideUnread)
{
    ScratchFolder folder;
    auto const path = folder.path() / "workspaces.json";
    write_file(path, "{");
    fs::resize_file(path, 64 * 1024 * 1024 + 1); // Sparse: nothing real to read.

    auto loaded = load_workspace_store(path, 99);
    EXPECT_EQ(loaded.store, WorkspaceStore {});
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(fs::file_size(*loaded.set_aside), 64u * 1024 * 1024 + 1);
    EXPECT_EQ(loaded.problem, "it is larger than 64 MiB");
}

TEST(WorkspaceStoreLoad, SetsAFolderInTheFilesPlaceAside)
{
    ScratchFolder folder;
    auto const path = folder.path() / "workspaces.json";
    fs::create_directory(path);
    write_file(path / "inside", "kept");

    auto loaded = load_workspace_store(path, 77);
    EXPECT_EQ(loaded.store, WorkspaceStore {});
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(read_file(*loaded.set_aside / "inside"), "kept");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(loaded.problem, "it is a folder");
}

TEST(WorkspaceStoreLoad, NeverOverwritesAnEarlierSetAsideFile)
{
    ScratchFolder folder;
    auto const path = folder.path() / "workspaces.json";
    write_file(folder.path() / "workspaces.json.unreadable-5", "first");
    write_file(path, "second");

    auto loaded = load_workspace_store(path, 5);
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(*loaded.set_aside, folder.path() / "workspaces.json.unreadable-5-1");
    EXPECT_EQ(read_file(folder.path() / "workspaces.json.unreadable-5"), "first");
    EXPECT_EQ(read_file(*loaded.set_aside), "second");
}

TEST(WorkspaceStoreLoad, SetsAsideAFileItMayNotRead)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    ScratchFolder folder;
    auto const path = folder.path() / "workspaces.json";
    write_file(path, store_with(""));
    fs::permissions(path, fs::perms::none);

    auto loaded = load_workspace_store(path, 9);
    ASSERT_TRUE(loaded.set_aside);
    EXPECT_EQ(loaded.problem, "Permission denied");
    EXPECT_FALSE(fs::exists(path));
}

TEST(WorkspaceStoreLoad, ComputesAvailabilityAndKeepsEverythingElse)
{
    ScratchFolder folder;
    auto const root = folder.path();
    fs::create_directory(root / "folder");
    fs::create_directory_symlink(root / "folder", root / "link");
    write_file(root / "file", "");
    fs::create_symlink(root / "gone", root / "dangling");

    struct Case {
        std::string_view name;
        bool available;
    };
    Case const cases[] = {
        { "folder", true },
        { "link", true }, // Links are followed.
        { "file", false },
        { "missing", false },
        { "dangling", false },
    };
    WorkspaceStore stored;
    for (auto const& c : cases) {
        Workspace workspace = record_w1();
        workspace.id = c.name;
        workspace.path = (root / c.name).string();
        workspace.available = !c.available; // What the file says is no guide.
        stored.workspaces.push_back(workspace);
    }
    stored.active_id = "no such record";
    write_file(root / "workspaces.json", encode_workspace_store(stored));

    auto loaded = load_workspace_store(root / "workspaces.json", 1);
    EXPECT_FALSE(loaded.problem);
    ASSERT_EQ(loaded.store.workspaces.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(loaded.store.workspaces[i].available, cases[i].available);
        EXPECT_EQ(loaded.store.workspaces[i].path, stored.workspaces[i].path);
    }
    EXPECT_EQ(loaded.store.active_id, "no such record");
}

TEST(WorkspaceStoreSave, WritesTheTextCreatingFoldersAndLeavesNoTemporary)
{
    ScratchFolder folder;
    auto const path = folder.path() / "new" / "data" / "workspaces.json";
    ASSERT_TRUE(save_workspace_store(golden_store(), path));
    EXPECT_EQ(read_file(path), GOLDEN_TEXT);
    EXPECT_EQ(entries(path.parent_path()), std::vector<fs::path> { "workspaces.json" });
}

TEST(WorkspaceStoreSave, ReplacesTheFileWholeByRenaming)
{
    ScratchFolder folder;
    auto const path = folder.path() / "workspaces.json";
    write_file(path, "old content");
    // A longer leftover of a failed save must not leave its tail behind.
    write_file(folder.path() / "workspaces.json.tmp", std::string(4096, 'x'));
    std::ifstream old_file { path, std::ios::binary };

    ASSERT_TRUE(save_workspace_store({}, path));

    EXPECT_EQ(read_file(path), encode_workspace_store({}));
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path> { "workspaces.json" });
    // A reader that opened the old file still sees it whole: the new one was renamed in, not written over.
    std::stringstream old_content;
    old_content << old_file.rdbuf();
    EXPECT_EQ(old_content.str(), "old content");
}

TEST(WorkspaceStoreSave, FailsWithTheStorageErrors)
{
    struct Case {
        std::string_view why;
        std::function<fs::path(fs::path const&)> prepare; // Answers the path to save to.
        std::string_view message;
        bool no_file_growth = false; // Saved while no file may grow.
    };
    Case const cases[] = {
        { "parent is a file",
            [](fs::path const& root) {
                write_file(root / "file", "");
                return root / "file" / "workspaces.json";
            },
            "Can't create the settings folder." },
        { "a file among the ancestors",
            [](fs::path const& root) {
                write_file(root / "file", "");
                return root / "file" / "sub" / "workspaces.json";
            },
            "Can't create the settings folder." },
        { "temporary file cannot be written",
            [](fs::path const& root) { return root / "workspaces.json"; },
            "Can't save your project folders.", true },
        { "target is a folder that is not empty",
            [](fs::path const& root) {
                fs::create_directory(root / "workspaces.json");
                write_file(root / "workspaces.json" / "inside", "");
                return root / "workspaces.json";
            },
            "Can't save your project folders." },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        ScratchFolder folder;
        auto const path = c.prepare(folder.path());
        std::optional<testing::NoFileGrowth> no_growth;
        if (c.no_file_growth)
            no_growth.emplace();
        auto saved = save_workspace_store(golden_store(), path);
        no_growth.reset();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), QuorvelError(ErrorKind::Storage, std::string(c.message)));
        EXPECT_FALSE(fs::is_regular_file(folder.path() / "workspaces.json.tmp"));
    }
}

TEST(WorkspaceStoreSave, WhatIsSavedLoadsBack)
{
    ScratchFolder folder;
    auto store = golden_store();
    store.workspaces[0].path = folder.path().string();
    store.workspaces[0].available = true;
    auto const path = folder.path() / "workspaces.json";
    ASSERT_TRUE(save_workspace_store(store, path));
    auto loaded = load_workspace_store(path, 1);
    EXPECT_EQ(loaded.store, store);
    EXPECT_FALSE(loaded.set_aside);
}

TEST(AccountSetup, MissingAccountGetsTheDefaultRecord)
{
    WorkspaceStore store;
    store.accounts["u1"] = AccountSetup { true, true, ApprovalPolicy::Allow };
    EXPECT_EQ(account_setup(store, "u1"), (AccountSetup { true, true, ApprovalPolicy::Allow }));
    EXPECT_EQ(account_setup(store, "u2"), (AccountSetup { false, false, ApprovalPolicy::Ask }));
}

TEST(NowMs, AnswersWholeMillisecondsOfTheSystemClock)
{
    using namespace std::chrono;
    auto const before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    double const now = now_ms();
    auto const after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(now, std::floor(now));
    EXPECT_GE(now, static_cast<double>(before));
    EXPECT_LE(now, static_cast<double>(after));
}

}
}
