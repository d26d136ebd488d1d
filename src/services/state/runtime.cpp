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
    asio::thread_pool bus { 4 };
    asio::thread_pool credentials { 2 };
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

asio::thread_pool& bus_pool()
{
    return runtimes().bus;
}

asio::thread_pool& credential_pool()
{
    return runtimes().credentials;
}

void shutdown_runtimes()
{
    // Background loops never end by themselves, and a bus call may wait on an unlock prompt: stop them rather
    // than wait.
    auto& all = runtimes();
    for (auto* pool : { &all.async, &all.blocking, &all.bus, &all.credentials })
        pool->stop();
    for (auto* pool : { &all.async, &all.blocking, &all.bus, &all.credentials })
        pool->join();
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
