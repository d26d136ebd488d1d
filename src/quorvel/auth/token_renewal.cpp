#include "quorvel/auth/token_renewal.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "log/logging.hpp"
#include "quorvel/auth/session_manager.hpp"

namespace quorvel {

namespace {

asio::awaitable<void> renewal_loop(std::weak_ptr<ApiContext> weak_api, std::chrono::milliseconds period)
{
    asio::steady_timer timer { co_await asio::this_coro::executor };
    for (;;) {
        timer.expires_after(period);
        co_await timer.async_wait(asio::use_awaitable);
        auto api = weak_api.lock();
        if (!api)
            co_return;
        try {
            co_await renew_if_due(*api);
        } catch (std::exception const& error) {
            // One bad pass must not end renewal for the rest of the process.
            log::warn(AUTH_TARGET, "Access token renewal failed unexpectedly: {}", error.what());
        } catch (...) {
            log::warn(AUTH_TARGET, "Access token renewal failed unexpectedly.");
        }
    }
}

}

void start_token_renewal(asio::any_io_executor executor, std::weak_ptr<ApiContext> api, std::chrono::milliseconds period)
{
    asio::co_spawn(executor, renewal_loop(std::move(api), period), [](std::exception_ptr) noexcept {
        // Stopping the runtime at exit abandons the loop; nothing else ends it early.
    });
}

}
