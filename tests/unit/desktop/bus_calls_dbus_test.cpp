// Calls that hang on the bus hold no thread that file work needs. Runs under dbus-run-session with
// tests/fixtures/dbus/private-session.conf: the fake notification server below is the only one there is.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "fakes/fake_notification_server.hpp"
#include "quorvel/auth/credential_store.hpp"
#include "quorvel/base64.hpp"
#include "services/state/invoke.hpp"
#include "support/eventually.hpp"
#include "support/gate.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct WaitingKeyring final : CredentialStore {
    explicit WaitingKeyring(std::shared_ptr<Gate> gate)
        : gate(std::move(gate))
    {
    }
    Result<std::optional<std::string>> get(std::string const&) override
    {
        gate->pass();
        return std::optional<std::string> {};
    }
    Result<void> set(std::string const&, std::string const&) override
    {
        gate->pass();
        return {};
    }
    Result<void> remove(std::string const&) override
    {
        gate->pass();
        return {};
    }
    // Shared: calls still queued when the test ends pass through it.
    std::shared_ptr<Gate> gate;
};

// Counts the answers of calls fired without waiting and keeps the last one.
struct CountingAnswers final : InvokeResponder {
    void resolve(std::string json) override { add(std::move(json)); }
    void resolve_text(std::string text) override { add(std::move(text)); }
    void reject(std::string json) override { add("rejected " + std::move(json)); }
    void refuse(std::string const& message) override { add("refused " + message); }
    void add(std::string text)
    {
        std::lock_guard lock { mutex };
        ++count;
        last = std::move(text);
    }
    std::size_t answered()
    {
        std::lock_guard lock { mutex };
        return count;
    }
    std::mutex mutex;
    std::size_t count = 0;
    std::string last;
};

TEST(BusCalls, FileCommandsAnswerWhileNotificationsAndTheKeyringHang)
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a private session bus (run through ctest)";
    std::string problem;
    auto server = testing::FakeNotificationServer::start(problem);
    ASSERT_TRUE(server) << problem;
    server->hang();

    auto gate = std::make_shared<Gate>();
    // Released however the test ends, so no pool thread stays held.
    struct Release {
        std::shared_ptr<Gate> gate;
        ~Release() { gate->release(); }
    } release { gate };
    testing::TempDir data;
    auto environment = testing::fake_environment({ { "HOME", data.path().string() } });
    // The desktop's own notification service (no hook): the calls go over the bus to the server above.
    auto app = std::make_shared<HeadlessApp>(HeadlessHooks { .app_data_dir = data.path() / "data" }, environment);
    auto created = Quorvel::create(app, QuorvelOptions { .app_data_dir = data.path() / "data", .environment = environment,
        .credentials = std::make_shared<WaitingKeyring>(gate) });
    ASSERT_TRUE(created.has_value()) << created.error().message;
    auto state = *created;
    app->manage(state);
    state->api->session.lock()->account = Account { .id = "u1", .email = "u1@example.com", .role = "artist" };
    auto project = fs::canonical(data.path()) / "project";
    fs::create_directories(project);
    std::ofstream { project / "render.png" } << "png-bytes";
    state->workspace_store.lock()->workspaces.push_back(
        Workspace { .id = "w1", .path = project.string(), .name = "Project", .user_id = "u1", .last_used_at = 1, .approval_policy = ApprovalPolicy::Ask, .scripts = true });

    auto fire = [&](std::shared_ptr<InvokeResponder> responder, std::string command, Json arguments) {
        InvokeCall call { std::move(command), arguments.dump(), CallAnswer { std::move(responder) }, app };
        ASSERT_TRUE(invoke_handler(call));
    };
    auto hung = std::make_shared<CountingAnswers>();
    constexpr int HANGING = 16;
    for (int i = 0; i < HANGING; ++i) {
        fire(hung, "send_native_notification", { { "title", "Run finished" }, { "body", nullptr } });
        fire(hung, "auth_restore", Json::object());
    }
    // Both kinds hang in their calls before the file command is asked.
    ASSERT_TRUE(testing::eventually([&] { return server->held() >= 2 && gate->waiting() >= 2; }));

    auto read = std::make_shared<CountingAnswers>();
    fire(read, "artifact_read", { { "target", (project / "render.png").string() } });
    ASSERT_TRUE(testing::eventually([&] { return read->answered() == 1; })) << "the file command waited behind the bus";
    EXPECT_EQ(read->last, base64_encode("png-bytes"));
    EXPECT_GT(gate->waiting(), 0) << "the keyring calls still hang";
    EXPECT_EQ(hung->answered(), 0u) << "no hung call had answered when the file command did";

    // Once the keyring and the server answer (a stopped server answers with an error), every call answers.
    gate->release();
    server.reset();
    EXPECT_TRUE(testing::eventually([&] { return hung->answered() == 2 * HANGING; }));
}

}
}
