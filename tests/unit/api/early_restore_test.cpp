#include <memory>
#include <thread>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "quorvel/auth/early_restore.hpp"
#include "quorvel/http/http_client.hpp"
#include "support/api_fixture.hpp"
#include "support/eventually.hpp"
#include "support/awaited.hpp"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ApiFixture;

constexpr char const* ACCOUNT = R"({"id":"acc-0","email":"a@b.c","role":"artist"})";

TEST(EarlyRestore, TheFirstRestoreWaitsForTheEarlyOutcomeAndTakesItOnce)
{
    ApiFixture fixture;
    fixture.sign_in();
    // The account check is still under way when the page asks.
    fixture.server.script("GET /account", { .body = ACCOUNT, .delay = 300ms });
    asio::thread_pool pool { 1 };
    EarlyRestore early;
    early.start(pool.get_executor(), fixture.api);
    early.start(pool.get_executor(), fixture.api);

    auto taken = testing::awaited(early.take());
    ASSERT_TRUE(taken.has_value());
    ASSERT_TRUE(taken->has_value()) << taken->error().message;
    ASSERT_TRUE(taken->value().has_value());
    EXPECT_EQ(taken->value()->id, "acc-0");
    EXPECT_EQ(fixture.server.count("POST", "/auth/refresh"), 1u);
    EXPECT_EQ(fixture.server.count("GET", "/account"), 1u);

    // Later restores are the caller's own.
    EXPECT_FALSE(testing::awaited(early.take()).has_value());
    pool.join();
}

TEST(EarlyRestore, NobodyRememberedIsAnOutcome)
{
    ApiFixture fixture;
    asio::thread_pool pool { 1 };
    EarlyRestore early;
    early.start(pool.get_executor(), fixture.api);
    auto taken = testing::awaited(early.take());
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_FALSE(taken->value().has_value());
    EXPECT_TRUE(fixture.server.requests().empty());
    pool.join();
}

TEST(EarlyRestore, NothingIsHandedOutThatIsStaleFailedOrNeverStarted)
{
    enum class Case { NeverStarted, DroppedWhileRunning, DroppedAfterwards, Failed };
    for (auto which : { Case::NeverStarted, Case::DroppedWhileRunning, Case::DroppedAfterwards, Case::Failed }) {
        SCOPED_TRACE(static_cast<int>(which));
        ApiFixture fixture;
        fixture.sign_in();
        fixture.server.script("GET /account", { .body = ACCOUNT, .delay = 200ms });
        if (which == Case::Failed)
            fixture.server.script("POST /auth/refresh", { .status = 500, .body = "{}" });
        asio::thread_pool pool { 1 };
        EarlyRestore early;
        if (which != Case::NeverStarted)
            early.start(pool.get_executor(), fixture.api);
        if (which == Case::DroppedWhileRunning)
            early.drop();
        if (which == Case::DroppedAfterwards) {
            pool.join();
            early.drop();
        }
        EXPECT_FALSE(testing::awaited(early.take()).has_value());
        pool.join();
    }
}

// The end of the process ends the transfers and stops the runtime with the restore still waiting for its answer;
// the restore's frame is then destroyed with the state it holds. (A sanitizer build catches a hold on the state's
// mutex outliving it; the app's exit with SIGINT ended with a sanitizer report before.)
TEST(EarlyRestore, ARestoreCutOffByTheEndOfItsRuntimeLetsGoCleanly)
{
    ApiFixture fixture;
    fixture.sign_in();
    fixture.server.script("GET /account", { .body = ACCOUNT, .delay = 1500ms });
    {
        auto pool = std::make_unique<asio::thread_pool>(1);
        {
            EarlyRestore early;
            early.start(pool->get_executor(), fixture.api);
            // Cut off while its request waits for the answer: the request has reached the service.
            ASSERT_TRUE(testing::eventually([&] { return fixture.server.count("GET", "/account") == 1; }));
        }
        // As the exit's clean-up does: the transfer's end is handed to the runtime, which no longer runs it.
        pool->stop();
        pool->join();
        cancel_all_transfers();
        std::this_thread::sleep_for(200ms);
        pool.reset();
    }
    // The session is still usable afterwards: a restore of its own finishes.
    asio::thread_pool pool { 1 };
    EarlyRestore early;
    early.start(pool.get_executor(), fixture.api);
    auto taken = testing::awaited(early.take());
    ASSERT_TRUE(taken.has_value() && taken->has_value());
    EXPECT_TRUE(taken->value().has_value());
    pool.join();
}

}
}
