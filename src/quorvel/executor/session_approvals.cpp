#include "quorvel/executor/session_approvals.hpp"

#include <nlohmann/json.hpp>

#include "log/logging.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/json/parse.hpp"

namespace quorvel {

namespace {

constexpr std::string_view MANAGER_TARGET = "quorvel_lib::quorvel::executor::manager";

// Private: the file names the artist's sessions.
bool write_whole(std::filesystem::path const& path, std::string const& text)
{
    auto temporary = path;
    temporary += ".tmp";
    return files::write_file_whole(temporary, path, text, 0600).has_value();
}

}

SessionIds load_session_approvals(std::optional<std::filesystem::path> const& path)
{
    if (!path)
        return {};
    // Only a regular file of bounded size: a FIFO in its place would block the supervisor, a huge one swell it.
    auto text = files::read_whole_file(*path, MAX_SESSION_APPROVALS_FILE_SIZE);
    if (!text || text->starts_with("\xEF\xBB\xBF"))
        return {};
    auto parsed = json::parse(*text);
    if (!parsed || !parsed->is_array())
        return {};
    SessionIds ids;
    for (auto const& item : *parsed) {
        if (!item.is_string())
            return {};
        ids.insert(item.get<std::string>());
    }
    return ids;
}

std::string folder_session_approval(
    std::string_view user_id, std::string_view workspace_id, std::string_view session_id)
{
    auto parts = nlohmann::json::array({ std::string(user_id), std::string(workspace_id), std::string(session_id) });
    return parts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode_session_approvals(SessionIds const& ids)
{
    nlohmann::json array = nlohmann::json::array();
    for (auto const& id : ids)
        array.push_back(id);
    return json::dump(array);
}

void save_session_approval(std::optional<std::filesystem::path> const& path, std::string_view session_id)
{
    if (!path)
        return;
    auto ids = load_session_approvals(path);
    if (!ids.emplace(session_id).second)
        return;
    if (!write_whole(*path, encode_session_approvals(ids)))
        log::warn(MANAGER_TARGET, "Couldn't save the session approval");
}

}
