#pragma once

#include <exception>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>

#include "services/state/invoke.hpp"

namespace quorvel {

// The shared multi-threaded runtime of every asynchronous command and background task; made on first need.
asio::thread_pool& async_runtime();
// Blocking work (files, clipboard, processes) that must not hold a runtime thread.
asio::thread_pool& blocking_pool();
// Stops both pools and joins their threads; for the end of the process.
void shutdown_runtimes();

void log_command_failure(std::string_view command, std::exception_ptr failure) noexcept;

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
