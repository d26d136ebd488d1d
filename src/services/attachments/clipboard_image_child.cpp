#include "services/attachments/clipboard_image_child.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <asio/this_coro.hpp>

#include "platform/async_child.hpp"
#include "quorvel/attachments/pasted.hpp"
#include "quorvel/executor/helper_launch.hpp"
#include "services/state/runtime.hpp"

namespace quorvel {

namespace {

using platform::ClipboardImageRefusal;
using Refused = std::unexpected<ClipboardImageRefusal>;

constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };

// The bytes in an anonymous memory file, at offset 0: the tool reads them as its standard input at its own pace, and
// they are gone with the descriptor.
platform::UniqueFd image_file(std::string const& bytes)
{
    platform::UniqueFd file { ::memfd_create("quorvel-clipboard-image", MFD_CLOEXEC) };
    if (!file)
        return {};
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto count = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return {};
        done += static_cast<std::size_t>(count);
    }
    if (::lseek(file.get(), 0, SEEK_SET) != 0)
        return {};
    return file;
}

std::expected<std::string, ClipboardImageRefusal> read_answer(platform::ChildRunResult run)
{
    if (run.ending == platform::ChildEnding::TimedOut)
        return Refused(ClipboardImageRefusal::TooSlow);
    if (run.ending != platform::ChildEnding::Finished)
        return Refused(ClipboardImageRefusal::ToolFailed);
    // Output past the cap: the pipe was closed on it, whatever it did next.
    if (run.stdout_bytes.size() > MAX_PASTED_IMAGE_BYTES)
        return Refused(ClipboardImageRefusal::PngTooLarge);
    // Its CPU cap: SIGXCPU, then SIGKILL a second later.
    if (run.signal == SIGXCPU || run.signal == SIGKILL)
        return Refused(ClipboardImageRefusal::TooSlow);
    if (run.exit_code == platform::CLIPBOARD_IMAGE_UNSUPPORTED_EXIT)
        return Refused(ClipboardImageRefusal::Unsupported);
    if (run.exit_code == platform::CLIPBOARD_IMAGE_TOO_LARGE_EXIT)
        return Refused(ClipboardImageRefusal::TooLarge);
    if (run.exit_code == platform::CLIPBOARD_IMAGE_DAMAGED_EXIT)
        return Refused(ClipboardImageRefusal::Damaged);
    if (run.exit_code != 0 || !run.stdout_bytes.starts_with(PNG_SIGNATURE))
        return Refused(ClipboardImageRefusal::ToolFailed);
    return std::move(run.stdout_bytes);
}

}

ClipboardImageTool clipboard_image_tool(
    std::optional<std::filesystem::path> const& resources_dir, std::chrono::milliseconds time_limit)
{
    ClipboardImageTool tool { .program = std::nullopt, .time_limit = time_limit };
    if (resources_dir)
        tool.program = *resources_dir / platform::CLIPBOARD_IMAGE_TOOL_FOLDER / platform::CLIPBOARD_IMAGE_TOOL_PROGRAM;
    return tool;
}

asio::awaitable<std::expected<std::string, ClipboardImageRefusal>> clipboard_image_png(
    ClipboardImageTool const& tool, std::string bytes)
{
    if (bytes.empty())
        co_return Refused(ClipboardImageRefusal::Unsupported);
    if (!tool.program)
        co_return Refused(ClipboardImageRefusal::ToolFailed);
    auto input = co_await on_blocking_pool("clipboard image", [&] { return image_file(bytes); });
    // Held in the memory file now; the app keeps no second copy while the tool runs.
    bytes = {};
    if (!input || !*input)
        co_return Refused(ClipboardImageRefusal::ToolFailed);
    platform::ChildRunOptions options;
    options.request.program = *tool.program;
    options.request.working_dir = "/";
    if (tool.cpu_limit)
        options.request.arguments.push_back(std::string(platform::CLIPBOARD_IMAGE_CPU_ARGUMENT) + std::to_string(tool.cpu_limit->count()));
    // As for the icon tool: only the variables any helper program inherits.
    options.request.environment = allowed_parent_env(process_environment_list());
    options.input = platform::ChildInput::File;
    options.input_file = input->get();
    options.errors = platform::ChildErrors::Null;
    // One byte past the largest pasted image tells a PNG that is too large.
    options.stdout_cap = MAX_PASTED_IMAGE_BYTES + 1;
    options.deadline = tool.time_limit;
    auto run = co_await platform::run_child(co_await asio::this_coro::executor, std::move(options));
    if (!run)
        co_return Refused(ClipboardImageRefusal::ToolFailed);
    co_return read_answer(std::move(*run));
}

}
