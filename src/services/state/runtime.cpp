#include "services/state/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "log/logging.hpp"

namespace quorvel {

namespace {

struct Runtimes {
    asio::thread_pool async { std::max(4u, std::thread::hardware_concurrency()) };
    asio::thread_pool blocking { 8 };
};

Runtimes& runtimes()
{
    static Runtimes instance;
    return instance;
}

}

asio::thread_pool& async_runtime()
{
    return runtimes().async;
}

asio::thread_pool& blocking_pool()
{
    return runtimes().blocking;
}

void shutdown_runtimes()
{
    // Background loops never end by themselves: stop them rather than wait.
    runtimes().async.stop();
    runtimes().blocking.stop();
    runtimes().async.join();
    runtimes().blocking.join();
}

void log_command_failure(std::string_view command, std::exception_ptr failure) noexcept
{
    try {
        std::rethrow_exception(failure);
    } catch (std::exception const& error) {
        log::error(log::CORE, "Command {} failed unexpectedly: {}", command, error.what());
    } catch (...) {
        log::error(log::CORE, "Command {} failed unexpectedly", command);
    }
}

}
