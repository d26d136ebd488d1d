#include "quorvel/executor/session_approvals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/logging.hpp"
#include "quorvel/json/parse.hpp"

namespace quorvel {

namespace {

constexpr std::string_view MANAGER_TARGET = "quorvel_lib::quorvel::executor::manager";

bool write_whole(std::filesystem::path const& path, std::string const& text)
{
    auto temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    bool ok = true;
    while (ok && written < text.size()) {
        auto n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code error;
    if (ok)
        std::filesystem::rename(temporary, path, error);
    if (!ok || error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

}

SessionIds load_session_approvals(std::optional<std::filesystem::path> const& path)
{
    if (!path)
        return {};
    // Only a regular file: a FIFO in its place would block the supervisor.
    std::error_code error;
    if (!std::filesystem::is_regular_file(*path, error))
        return {};
    std::ifstream in { *path, std::ios::binary };
    if (!in)
        return {};
    std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (in.bad() || text.starts_with("\xEF\xBB\xBF"))
        return {};
    auto parsed = json::parse(text);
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
