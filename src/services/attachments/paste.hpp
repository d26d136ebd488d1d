#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/runtime.hpp"
#include "generated/types.hpp"
#include "platform/clipboard.hpp"
#include "quorvel/error.hpp"

// Attaching what the artist pasted: the clipboard's files or image, and image bytes sent by the page.

namespace quorvel {

// Runs `work` as one task of the blocking pool and resumes the caller with its value; none when the task failed.
template<typename Work>
asio::awaitable<std::optional<std::invoke_result_t<Work&>>> on_blocking_pool(std::string_view what, Work work)
{
    using Value = std::invoke_result_t<Work&>;
    auto task_body = [work = std::move(work)]() mutable -> asio::awaitable<Value> { co_return work(); };
    std::exception_ptr failure;
    std::optional<Value> result;
    try {
        // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
        auto task = asio::co_spawn(blocking_pool(), std::move(task_body), asio::use_awaitable);
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        log_command_failure(what, failure);
    co_return result;
}

// Reads the clipboard anew: copied files are imported like picked ones (at most 20), else an image is stored as a
// PNG, else nothing is attached. The clipboard is read through `reader`; file and image work runs on the
// blocking pool.
asio::awaitable<Result<ClipboardPaste>> read_clipboard_for_paste(
    platform::ClipboardReader& reader, std::filesystem::path root, std::string session_id);

// The clipboard's file list as paths worth importing: absolute ones that lead somewhere (links followed).
std::vector<std::filesystem::path> pastable_paths(std::vector<std::string> const& listed);

}
