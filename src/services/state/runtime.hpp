#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/invoke.hpp"

namespace quorvel {

// The shared multi-threaded runtime of every asynchronous command and background task; made on first need.
asio::thread_pool& async_runtime();
// Short blocking work (file I/O, the clipboard, starting processes) that must not hold a runtime thread.
asio::thread_pool& blocking_pool();
// Calls that wait on D-Bus for seconds (the notification server, the file manager): a pool of their own, so no
// file work ever queues behind them. Each such call has its own time-out.
asio::thread_pool& bus_pool();
// The credential store's calls, which may wait for a keyring unlock prompt until the artist answers: a pool of
// their own, so neither file work nor the other bus calls queue behind them.
asio::thread_pool& credential_pool();
// Stops every pool and joins their threads; for the end of the process.
void shutdown_runtimes();

void log_command_failure(std::string_view command, std::exception_ptr failure) noexcept;

// Runs `work` as one task of `pool` and resumes the caller with its value; none when the task failed.
template<typename Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> on_pool(asio::thread_pool& pool, std::string_view what, Work work)
{
    using Value = std::invoke_result_t<Work&>;
    auto task_body = [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); };
    std::exception_ptr failure;
    std::optional<Value> result;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto task = asio::co_spawn(pool, std::move(task_body), asio::use_awaitable);
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log_command_failure(what, failure);
    co_return result;
}

template<typename Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> on_blocking_pool(std::string_view what, Work work)
{
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto running = on_pool(blocking_pool(), what, std::move(work));
    co_return co_await std::move(running);
}

template<typename Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> on_bus_pool(std::string_view what, Work work)
{
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto running = on_pool(bus_pool(), what, std::move(work));
    co_return co_await std::move(running);
}

// Runs a synchronous wrapper on the calling thread. Nothing unwinds into the shell: a wrapper that throws
// (a bug) answers the call with an internal failure.
template<typename Wrapper>
void run_sync(InvokeCall& call, Wrapper wrapper) noexcept
{
    try {
        wrapper(call);
    } catch (...) {
        log_command_failure(call.command, std::current_exception());
        call.answer.refuse("The command failed unexpectedly.");
    }
}

// Moves the whole call into a new task that nobody awaits; the task answers the call itself.
template<typename Wrapper>
void spawn_command(InvokeCall&& call, Wrapper wrapper)
{
    std::string command = call.command;
    asio::co_spawn(async_runtime(), wrapper(std::move(call)),
        [command = std::move(command)](std::exception_ptr failure) noexcept {
            // The call itself was answered when the coroutine frame, which owns it, was destroyed.
            if (failure)
                log_command_failure(command, failure);
        });
}

}
