// The store's changes under a slow disk: this program's own `fsync` stands in for the C library's and can hold
// every caller until the test lets it go, as a disk that takes seconds to flush does.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "services/state/runtime.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Holds callers of fsync while held; records whether any of them was a thread of the async runtime.
class SlowDisk {
public:
    void hold()
    {
        std::lock_guard lock { m_mutex };
        m_holding = true;
    }
    void release()
    {
        std::lock_guard lock { m_mutex };
        m_holding = false;
        m_released.notify_all();
    }
    void pass()
    {
        std::unique_lock lock { m_mutex };
        if (!m_holding)
            return;
        if (async_runtime().get_executor().running_in_this_thread())
            m_on_runtime_thread = true;
        ++m_entered;
        m_released.wait(lock, [&] { return !m_holding; });
    }
    int entered()
    {
        std::lock_guard lock { m_mutex };
        return m_entered;
    }
    bool entered_on_runtime_thread()
    {
        std::lock_guard lock { m_mutex };
        return m_on_runtime_thread;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding { false };
    bool m_on_runtime_thread { false };
    int m_entered { 0 };
};

SlowDisk& slow_disk()
{
    static SlowDisk disk;
    return disk;
}

// While on, notes the approval policy of the first project in each store file flushed, in flush order: the order
// the changes were saved in. (The order their answers arrive in is not it: each answer resumes on whichever
// runtime thread is free.)
class SavedPolicies {
public:
    void start()
    {
        std::lock_guard lock { m_mutex };
        m_on = true;
        m_policies.clear();
    }
    void note(int fd)
    {
        std::lock_guard lock { m_mutex };
        struct stat info {};
        if (!m_on || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > (1 << 20))
            return;
        // The saver's descriptor may be write-only: the file is read through a descriptor of our own.
        std::ifstream file { "/proc/self/fd/" + std::to_string(fd), std::ios::binary };
        auto store = Json::parse(std::string(std::istreambuf_iterator<char>(file), {}), nullptr, false);
        if (store.is_object() && store.contains("workspaces") && store["workspaces"].is_array() && !store["workspaces"].empty()
            && store["workspaces"][0].contains("approval_policy") && store["workspaces"][0]["approval_policy"].is_string())
            m_policies.push_back(store["workspaces"][0]["approval_policy"].get<std::string>());
    }
    std::vector<std::string> policies()
    {
        std::lock_guard lock { m_mutex };
        return m_policies;
    }

private:
    std::mutex m_mutex;
    bool m_on { false };
    std::vector<std::string> m_policies;
};

SavedPolicies& saved_policies()
{
    static SavedPolicies saved;
    return saved;
}

}
}

// Defined in the program itself, so the app's libraries linked into it call this one.
extern "C" int fsync(int fd)
{
    quorvel::saved_policies().note(fd);
    quorvel::slow_disk().pass();
    static auto const real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace quorvel {
namespace {

// The answers of calls fired without waiting, in the order they came.
class Answers {
public:
    struct Recorder final : InvokeResponder {
        Recorder(Answers& answers, std::string name)
            : answers(answers)
            , name(std::move(name))
        {
        }
        void resolve(std::string json) override { answers.add(name, std::move(json)); }
        void reject(std::string json) override { answers.add(name, "rejected " + std::move(json)); }
        void refuse(std::string const& message) override { answers.add(name, "refused " + message); }
        Answers& answers;
        std::string name;
    };

    void fire(testing::TestApp& test, std::string name, std::string command, Json arguments)
    {
        InvokeCall call { std::move(command), arguments.dump(), CallAnswer { std::make_shared<Recorder>(*this, std::move(name)) },
            test.app };
        invoke_handler(call);
    }
    std::vector<std::string> order()
    {
        std::lock_guard lock { m_mutex };
        return m_order;
    }
    std::optional<std::string> answer(std::string const& name)
    {
        std::lock_guard lock { m_mutex };
        auto found = m_answers.find(name);
        return found == m_answers.end() ? std::nullopt : std::optional(found->second);
    }

private:
    void add(std::string const& name, std::string json)
    {
        std::lock_guard lock { m_mutex };
        m_order.push_back(name);
        m_answers[name] = std::move(json);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_answers;
};

TEST(WorkspaceSlowDisk, ChangesSaveOffTheRuntimeInOrderWhileReadersKeepAnswering)
{
    testing::TestApp test;
    test.start();
    {
        auto session = test.state->api->session.lock();
        session->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
    }
    auto folder = fs::canonical(test.data.path()) / "project";
    fs::create_directories(folder);
    test.state->workspace_store.lock()->workspaces.push_back(
        Workspace { .id = "w1", .path = folder.string(), .name = "Project", .user_id = "u1", .last_used_at = 1, .approval_policy = ApprovalPolicy::Ask, .scripts = true });

    Answers answers;
    saved_policies().start();
    slow_disk().hold();
    // Released however the test ends, so no thread stays held.
    struct Release {
        ~Release() { slow_disk().release(); }
    } release;
    answers.fire(test, "first", "workspace_set_policy", { { "id", "w1" }, { "policy", "allow" } });
    ASSERT_TRUE(testing::eventually([] { return slow_disk().entered() == 1; }));
    EXPECT_FALSE(slow_disk().entered_on_runtime_thread()) << "the store's file work holds no runtime thread";
    answers.fire(test, "second", "workspace_set_policy", { { "id", "w1" }, { "policy", "ask" } });
    answers.fire(test, "setup", "setup_status", Json::object());
    answers.fire(test, "list", "workspace_list", Json::object());

    // Readers answer while the save waits on the disk; they see the store as it was last saved.
    ASSERT_TRUE(testing::eventually([&] { return answers.answer("list") && answers.answer("setup"); }));
    EXPECT_EQ(Json::parse(*answers.answer("list"))["workspaces"][0]["approval_policy"], "ask");
    EXPECT_EQ(slow_disk().entered(), 1) << "the second change waits its turn without touching the disk";
    EXPECT_FALSE(answers.answer("first"));
    EXPECT_FALSE(answers.answer("second"));

    slow_disk().release();
    ASSERT_TRUE(testing::eventually([&] { return answers.order().size() == 4; }));
    EXPECT_EQ(saved_policies().policies(), (std::vector<std::string> { "allow", "ask" })) << "changes are saved in their order";
    EXPECT_EQ(Json::parse(*answers.answer("first"))["approval_policy"], "allow");
    EXPECT_EQ(Json::parse(*answers.answer("second"))["approval_policy"], "ask");
    EXPECT_EQ(test.state->workspace_store.copy().workspaces.at(0).approval_policy, ApprovalPolicy::Ask);
    std::ifstream saved { test.state->workspaces_path };
    auto file = Json::parse(std::string(std::istreambuf_iterator<char>(saved), {}));
    EXPECT_EQ(file["workspaces"][0]["approval_policy"], "ask") << "the last change is the one saved last";
}

}
}
