#include "services/executor/session_allowances.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "quorvel/json/parse.hpp"
#include "services/state/runtime.hpp"

namespace quorvel {

namespace {

asio::strand<asio::thread_pool::executor_type>& allowances_file_strand()
{
    static auto strand = asio::make_strand(blocking_pool().get_executor());
    return strand;
}

}

asio::awaitable<SessionIds> load_allowed_sessions(std::optional<std::filesystem::path> path)
{
    auto load = [path = std::move(path)]() -> asio::awaitable<SessionIds> { co_return load_session_approvals(path); };
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto task = asio::co_spawn(allowances_file_strand(), std::move(load), asio::use_awaitable);
    co_return co_await std::move(task);
}

void remember_allowed_session(std::optional<std::filesystem::path> path, std::string_view user_id,
    std::string_view workspace_id, std::string_view session_id)
{
    asio::post(allowances_file_strand(),
        [path = std::move(path), id = folder_session_approval(user_id, workspace_id, session_id)] {
            save_session_approval(path, id);
        });
}

std::string allow_sessions_line(std::vector<std::string> const& session_ids)
{
    return json::dump(nlohmann::json { { "type", "allow_sessions" }, { "session_ids", session_ids } });
}

}
