#include "services/apps/app_icons.hpp"

#include <asio/this_coro.hpp>

#include "platform/async_child.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "quorvel/apps/helper_answers.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/executor/helper_launch.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel::apps {

std::optional<std::string> icon_data_url(std::string_view output)
{
    if (!text::is_valid_utf8(output))
        return std::nullopt;
    auto trimmed = text::trim(output, text::is_white_space);
    auto bytes = base64_decode(trimmed);
    if (!bytes)
        return std::nullopt;
    return "data:image/png;base64," + base64_encode(*bytes);
}

asio::awaitable<std::optional<std::string>> extract_app_icon(
    std::optional<std::filesystem::path> const& resources_dir, std::string const& icon_file)
{
    if (!resources_dir)
        co_return std::nullopt;
    platform::ChildRunOptions options;
    options.request.program = *resources_dir / ICON_TOOL_FOLDER / ICON_TOOL_PROGRAM;
    options.request.working_dir = "/";
    options.request.environment = allowed_parent_env(process_environment_list());
    options.request.environment.emplace_back("QUORVEL_ICON_PATH", icon_file);
    options.input = platform::ChildInput::Null;
    options.errors = platform::ChildErrors::Null;
    // A 1024 px PNG in Base64 stays well below this.
    options.stdout_cap = 16 * 1024 * 1024;
    options.deadline = std::chrono::seconds(15);
    auto run = co_await platform::run_child(co_await asio::this_coro::executor, std::move(options));
    if (!run || run->ending != platform::ChildEnding::Finished || run->exit_code != 0)
        co_return std::nullopt;
    co_return icon_data_url(run->stdout_bytes);
}

}
