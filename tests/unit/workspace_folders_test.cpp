#include "quorvel/workspaces/folders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

void write_file(fs::path const& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out { path, std::ios::binary | std::ios::trunc };
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

fs::path binding_path(fs::path const& folder)
{
    return folder / ".vfx" / "product-execution" / "binding.json";
}

std::string real(fs::path const& path)
{
    return fs::canonical(path).string();
}

constexpr char const* DEDICATED = "Choose a dedicated project folder, not a drive root or your home folder.";
constexpr char const* CANNOT_OPEN = "That folder doesn't exist or can't be opened.";

TEST(ValidateProjectFolder, AnswersTheCanonicalFolderOrTheFirstFailingCheck)
{
    TempDir temp;
    auto root = fs::path(real(temp.path()));
    auto home = root / "home";
    fs::create_directories(home / "Robot");
    fs::create_directories(root / "projects" / "Scene");
    write_file(root / "file.txt", "x");
    fs::create_symlink(root / "projects" / "Scene", root / "scene-link");
    fs::create_symlink(home, root / "home-link");
    fs::create_symlink(root / "missing", root / "broken-link");
    std::string not_utf8 = (root / "bad\xFF").string();
    fs::create_directories(not_utf8);

    struct Case {
        std::string text;
        std::string canonical; // empty when refused
        std::string message;
    };
    std::vector<Case> const cases {
        { " \t" + (root / "projects/Scene").string() + "\u3000 ", (root / "projects/Scene").string(), "" },
        { (root / "projects/Scene/").string(), (root / "projects/Scene").string(), "" },
        { (root / "projects/./Scene/../Scene").string(), (root / "projects/Scene").string(), "" },
        { (root / "scene-link").string(), (root / "projects/Scene").string(), "" },
        { (home / "Robot").string(), (home / "Robot").string(), "" }, // inside the home folder is fine
        { "/tmp", real("/tmp"), "" },                                  // "/" and one name
        { "projects/Scene", "", "Choose an absolute folder path." },
        { "./Scene", "", "Choose an absolute folder path." },
        { "~/Scene", "", "Choose an absolute folder path." },
        { "", "", "Choose an absolute folder path." },
        { "   ", "", "Choose an absolute folder path." },
        { (root / "nothing-here").string(), "", CANNOT_OPEN },
        { (root / "broken-link").string(), "", CANNOT_OPEN },
        { not_utf8, "", CANNOT_OPEN },
        { (root / "file.txt").string(), "", "Choose a folder, not a file." },
        { "/", "", DEDICATED },
        { "/..", "", DEDICATED },
        { home.string(), "", DEDICATED },
        { home.string() + "/", "", DEDICATED },
        { (root / "home-link").string(), "", DEDICATED },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = validate_project_folder(c.text, home.string());
        if (c.canonical.empty()) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, ErrorKind::Executor);
            EXPECT_EQ(result.error().message, c.message);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(result->string(), c.canonical);
        }
    }
}

// Runs `check` as an ordinary user: in a child that gives up root when the tests run as root. Answers what
// `check` answered, 10 when root could not be given up, -1 when the child did not end normally.
int run_unprivileged(std::function<int()> const& check)
{
    if (::geteuid() != 0)
        return check();
    pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ValidateProjectFolder, AFolderThatCannotBeOpenedIsRefused)
{
    TempDir temp;
    auto root = fs::path(real(temp.path()));
    // Its parent can be searched by anyone, so the folder's path resolves and its information reads.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    auto locked = root / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::none);
    constexpr int REFUSED = 0;
    constexpr int UNREACHABLE = 2;
    auto status = run_unprivileged([&] {
        // The folder must resolve and its information read, or the refusal would prove nothing.
        struct stat info { };
        if (::stat(locked.c_str(), &info) != 0)
            return UNREACHABLE;
        auto result = validate_project_folder(locked.string(), std::nullopt);
        bool refused = !result && result.error().kind == ErrorKind::Executor && result.error().message == CANNOT_OPEN;
        return refused ? REFUSED : 1;
    });
    fs::permissions(locked, fs::perms::owner_all);
    if (status == UNREACHABLE)
        GTEST_SKIP() << "the temporary folder cannot be reached by another user";
    EXPECT_EQ(status, REFUSED);
}

TEST(ValidateProjectFolder, AHomeThatCannotBeResolvedRefusesNothing)
{
    TempDir temp;
    for (std::optional<std::string> home : { std::optional<std::string>(), std::optional<std::string>(""),
             std::optional<std::string>((temp.path() / "no-such-home").string()) }) {
        auto result = validate_project_folder(temp.path().string(), home);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->string(), real(temp.path()));
    }
}

TEST(BindingText, IsReadStrictly)
{
    struct Case {
        std::string_view text;
        bool readable;
    };
    constexpr Case cases[] = {
        { R"({"user_id":"u1","workspace_id":"w1"})", true },
        { " \n{\"workspace_id\":\"w1\",\"user_id\":\"u1\"}\r\n\t", true },
        { R"({"user_id":"u1","workspace_id":"w1","extra":[1,{"user_id":2}]})", true }, // other keys skipped
        { R"(["u1","w1"])", true },
        { R"({})", false },
        { R"({"user_id":"u1"})", false },
        { R"({"user_id":"u1","workspace_id":"w1","user_id":"u1"})", false },
        { R"({"user_id":"u1","workspace_id":7})", false },
        { R"({"user_id":null,"workspace_id":"w1"})", false },
        { R"(["u1"])", false },
        { R"(["u1","w1","x"])", false },
        { R"(["u1",2])", false },
        { R"("u1")", false },
        { R"({"user_id":"u1","workspace_id":"w1"} x)", false },
        { R"({"user_id":"u1","workspace_id":"w1"}{})", false },
        { "\xEF\xBB\xBF{\"user_id\":\"u1\",\"workspace_id\":\"w1\"}", false },
        { "{\"user_id\":\"u\xFF\",\"workspace_id\":\"w1\"}", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto binding = parse_binding(c.text);
        EXPECT_EQ(binding.has_value(), c.readable);
        if (binding) {
            EXPECT_EQ(binding->user_id, "u1");
            EXPECT_EQ(binding->workspace_id, "w1");
        }
    }
    // An extra key is read at a plausible depth; a binding nested past 64 levels counts as damaged.
    auto nested = [](std::size_t depth) {
        return R"({"user_id":"u1","workspace_id":"w1","extra":)" + std::string(depth, '[') + std::string(depth, ']')
            + "}";
    };
    EXPECT_TRUE(parse_binding(nested(10)).has_value());
    EXPECT_TRUE(parse_binding(nested(63)).has_value());
    EXPECT_FALSE(parse_binding(nested(65)).has_value());
    EXPECT_FALSE(parse_binding(nested(1000)).has_value());
}

TEST(BindingFile, ReadsOnlySmallRegularFilesWithoutBlocking)
{
    TempDir temp;
    auto folder = [&](std::string const& name) {
        auto path = temp.path() / name;
        fs::create_directories(path);
        return path;
    };

    EXPECT_EQ(read_binding_file(folder("absent")).state, BindingState::Absent);

    auto regular = folder("regular");
    write_file(binding_path(regular), R"({"user_id":"u1","workspace_id":"w1"})");
    auto read = read_binding_file(regular);
    EXPECT_EQ(read.state, BindingState::Read);
    EXPECT_EQ(read.binding.workspace_id, "w1");

    auto directory = folder("directory");
    fs::create_directories(binding_path(directory));
    EXPECT_EQ(read_binding_file(directory).state, BindingState::Absent);

    // Opening a FIFO for reading would wait for a writer forever.
    auto fifo = folder("fifo");
    fs::create_directories(binding_path(fifo).parent_path());
    ASSERT_EQ(::mkfifo(binding_path(fifo).c_str(), 0600), 0);
    EXPECT_EQ(read_binding_file(fifo).state, BindingState::Absent);

    auto huge = folder("huge");
    write_file(binding_path(huge),
        R"({"user_id":"u1","workspace_id":"w1","pad":")" + std::string(MAX_BINDING_SIZE, 'x') + "\"}");
    EXPECT_EQ(read_binding_file(huge).state, BindingState::Damaged);

    auto at_limit = folder("at-limit");
    std::string text = R"({"user_id":"u1","workspace_id":"w1"})";
    write_file(binding_path(at_limit), text + std::string(MAX_BINDING_SIZE - text.size(), ' '));
    EXPECT_EQ(read_binding_file(at_limit).state, BindingState::Read);

    auto damaged = folder("damaged");
    write_file(binding_path(damaged), "{");
    EXPECT_EQ(read_binding_file(damaged).state, BindingState::Damaged);
}

TEST(WorkspaceId, PlausibleIdsAndNewOnes)
{
    struct Case {
        std::string id;
        bool plausible;
    };
    std::vector<Case> const cases {
        { "0f8fad5b-d9cb-469f-a165-70867728950e", true },
        { "0F8FAD5B-D9CB-469F-A165-70867728950E", true },
        { "robot_2", true },
        { std::string(64, 'a'), true },
        { std::string(65, 'a'), false },
        { "", false },
        { "-rf", false },
        { "../../etc", false },
        { "a b", false },
        { "a/b", false },
        { "é", false },
        { std::string("a\0b", 3), false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(is_plausible_workspace_id(c.id), c.plausible);
    }

    auto first = new_workspace_id();
    auto second = new_workspace_id();
    EXPECT_NE(first, second);
    for (auto const& id : { first, second }) {
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t i = 0; i < id.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                EXPECT_EQ(id[i], '-');
            else
                EXPECT_NE(std::string_view("0123456789abcdef").find(id[i]), std::string_view::npos) << id;
        }
        EXPECT_EQ(id[14], '4');                                             // version 4
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos); // RFC 4122 variant
    }
}

class RegisterFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(real(temp.path()));
        home = root / "home";
        fs::create_directories(home);
        robot = root / "Projects" / "Robot";
        fs::create_directories(robot);
    }

    Result<Workspace> add(fs::path const& path, std::string const& account = "u1")
    {
        return register_folder(store, path.string(), account, home.string());
    }

    TempDir temp;
    fs::path root;
    fs::path home;
    fs::path robot;
    WorkspaceStore store;
};

TEST_F(RegisterFolder, MakesANewActiveRecordWithTheAccountsDefaults)
{
    store.accounts["u1"].approval_policy = ApprovalPolicy::Allow;
    auto record = add(robot);
    ASSERT_TRUE(record.has_value()) << record.error().message;
    EXPECT_EQ(record->path, robot.string());
    EXPECT_EQ(record->name, "Robot");
    EXPECT_EQ(record->user_id, "u1");
    EXPECT_EQ(record->approval_policy, ApprovalPolicy::Allow);
    EXPECT_TRUE(record->scripts);
    EXPECT_EQ(record->assets, AssetLibraries::Ask);
    EXPECT_TRUE(record->available);
    EXPECT_EQ(record->last_used_at, std::floor(record->last_used_at));
    EXPECT_GT(record->last_used_at, 1.7e12);
    EXPECT_EQ(record->id.size(), 36u);
    ASSERT_EQ(store.workspaces.size(), 1u);
    EXPECT_EQ(store.workspaces[0], *record);
    EXPECT_EQ(store.active_id, record->id);
}

TEST_F(RegisterFolder, TheSameFolderWrittenAnotherWayRefreshesTheOneRecord)
{
    auto first = add(robot);
    ASSERT_TRUE(first.has_value());
    store.workspaces[0].scripts = false;
    store.workspaces[0].available = false;
    store.workspaces[0].last_used_at = 5.0;
    store.active_id.reset();
    fs::create_symlink(robot, root / "robot-link");
    // A binding file that appears later is not read for an existing record.
    write_file(binding_path(robot), R"({"user_id":"u1","workspace_id":"other"})");

    for (auto const& text : { (root / "robot-link").string(), robot.string() + "/", " " + robot.string() }) {
        SCOPED_TRACE(text);
        auto again = register_folder(store, text, "u1", home.string());
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(again->id, first->id);
        EXPECT_FALSE(again->scripts);
        EXPECT_TRUE(again->available);
        EXPECT_GT(again->last_used_at, 5.0);
        EXPECT_EQ(store.active_id, first->id);
        EXPECT_EQ(store.workspaces.size(), 1u);
    }
}

TEST_F(RegisterFolder, TwoAccountsWithoutABindingGetTwoRecords)
{
    auto first = add(robot, "u1");
    auto second = add(robot, "u2");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(store.workspaces.size(), 2u);
    EXPECT_EQ(store.active_id, second->id);
}

TEST_F(RegisterFolder, FollowsTheBindingFile)
{
    struct Case {
        std::string_view binding;
        std::string id;      // expected id; "random" for a new UUID
        std::string message; // refusal
    };
    std::vector<Case> const cases {
        { R"({"user_id":"u1","workspace_id":"bound-7"})", "bound-7", "" },
        { R"(["u1","bound-8"])", "bound-8", "" },
        { R"({"user_id":"u1","workspace_id":"bound-9","note":"x"})", "bound-9", "" },
        { R"({"user_id":"u1","workspace_id":"../../x"})", "random", "" },
        { R"({"user_id":"u1","workspace_id":""})", "random", "" },
        { R"({"user_id":"u2","workspace_id":"bound-7"})", "",
            "This folder is linked to another Quorvel account. Choose a different folder." },
        { R"({"user_id":"u2","workspace_id":"../x"})", "",
            "This folder is linked to another Quorvel account. Choose a different folder." },
        { R"({})", "", "The folder's Quorvel binding file is damaged." },
        { "\xEF\xBB\xBF[\"u1\",\"w\"]", "", "The folder's Quorvel binding file is damaged." },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.binding);
        auto folder = root / ("bound-" + std::to_string(n++));
        write_file(binding_path(folder), c.binding);
        auto before = store;
        auto record = add(folder);
        if (!c.message.empty()) {
            ASSERT_FALSE(record.has_value());
            EXPECT_EQ(record.error().kind, ErrorKind::Executor);
            EXPECT_EQ(record.error().message, c.message);
            EXPECT_EQ(store, before);
        } else {
            ASSERT_TRUE(record.has_value()) << record.error().message;
            if (c.id == "random")
                EXPECT_EQ(record->id.size(), 36u);
            else
                EXPECT_EQ(record->id, c.id);
        }
    }
}

TEST_F(RegisterFolder, ACopiedFolderAddsASecondRecordWithTheSameIdThatLookupsPassOver)
{
    auto copy = root / "Copy";
    write_file(binding_path(robot), R"(["u1","same"])");
    write_file(binding_path(copy), R"(["u1","same"])");
    ASSERT_TRUE(add(robot).has_value());
    ASSERT_TRUE(add(copy).has_value());
    ASSERT_EQ(store.workspaces.size(), 2u);
    EXPECT_EQ(find_workspace(store.workspaces, "same"), &store.workspaces[0]);
}

TEST_F(RegisterFolder, RefusedFoldersLeaveTheStoreUntouched)
{
    auto before = store;
    for (auto const& text : { home.string(), std::string("/"), std::string("Robot"), (root / "nope").string() }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(register_folder(store, text, "u1", home.string()).has_value());
        EXPECT_EQ(store, before);
    }
}

Workspace record(std::string id, std::string user, double last_used, std::string path = "/nowhere")
{
    Workspace workspace;
    workspace.id = std::move(id);
    workspace.user_id = std::move(user);
    workspace.last_used_at = last_used;
    workspace.path = std::move(path);
    workspace.name = "x";
    workspace.approval_policy = ApprovalPolicy::Ask;
    return workspace;
}

TEST(WorkspaceLookups, FindEnsureAndSort)
{
    std::vector<Workspace> records {
        record("a", "u1", 10.0), record("b", "u2", 99.0), record("c", "u1", 30.0), record("d", "u1", 10.0),
        record("e", "u1", -0.0), record("f", "u1", 0.0), record("a", "u1", 50.0),
    };
    std::vector<std::string> order;
    for (auto const& w : sort_workspaces_by_last_used(records, "u1"))
        order.push_back(w.id);
    // Newest first, equal times in store order, +0 before -0, another account's record left out.
    EXPECT_EQ(order, (std::vector<std::string> { "a", "c", "a", "d", "f", "e" }));
    EXPECT_TRUE(sort_workspaces_by_last_used(records, "nobody").empty());

    EXPECT_EQ(find_workspace(records, "a"), &records[0]);
    EXPECT_EQ(find_workspace(records, "A"), nullptr);
    EXPECT_TRUE(ensure_own_workspace(find_workspace(records, "a"), "u1").has_value());
    for (auto const* found : { find_workspace(records, "b"), find_workspace(records, "zz") }) {
        auto refused = ensure_own_workspace(found, "u1");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), QuorvelError(ErrorKind::NotFound, "That project folder isn't on this computer."));
    }
}

TEST(SelectWorkspace, ADeletedFolderIsSelectedAsUnavailable)
{
    TempDir temp;
    WorkspaceStore store;
    store.workspaces = { record("gone", "u1", 1.0, (temp.path() / "gone").string()),
        record("here", "u1", 1.0, temp.path().string()) };
    store.workspaces[0].available = true;
    auto gone = select_workspace(store, "gone");
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->available);
    EXPECT_GT(gone->last_used_at, 1.0);
    EXPECT_EQ(store.active_id, "gone");
    EXPECT_EQ(store.workspaces[0], *gone);

    auto here = select_workspace(store, "here");
    ASSERT_TRUE(here.has_value());
    EXPECT_TRUE(here->available);

    auto before = store;
    auto missing = select_workspace(store, "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), QuorvelError(ErrorKind::Executor, "That project folder isn't on this computer."));
    EXPECT_EQ(store, before);
}

}
}
