#include "helper/operation_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "quorvel/files/file_io.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::optional<fs::path> OperationJournal::state_folder()
{
    auto const* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute())
        return std::nullopt;
    return fs::path(home) / ".local" / "state" / "quorvel-executor";
}

std::optional<OperationJournal> OperationJournal::open(
    fs::path const& folder, std::string const& user_id, std::string const& workspace_id)
{
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
    // Not a link, and no one else's: the journal decides what the service is told.
    struct stat info { };
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()
        || (info.st_mode & 022) != 0)
        return std::nullopt;
    auto key = Json::array({ user_id, workspace_id }).dump(-1, ' ', false, Json::error_handler_t::replace);
    return OperationJournal { folder / ("journal-" + files::sha256_hex(key).substr(0, 32) + ".json") };
}

std::vector<std::string> OperationJournal::unfinished() const
{
    std::vector<std::string> ids;
    auto file = files::open_regular_for_reading(m_path, files::FollowLinks::No);
    auto text = file ? files::read_all(*file, MAX_JOURNAL_BYTES) : std::nullopt;
    if (!text)
        return ids;
    auto value = Json::parse(*text, nullptr, false);
    if (!value.is_object() || !value.contains("unfinished") || !value["unfinished"].is_array())
        return ids;
    std::unordered_set<std::string_view> seen;
    for (auto const& id : value["unfinished"]) {
        if (!id.is_string())
            continue;
        auto const& text_id = id.get_ref<std::string const&>();
        if (!text_id.empty() && text_id.size() <= MAX_JOURNAL_ID_BYTES && seen.insert(text_id).second)
            ids.push_back(text_id);
    }
    if (ids.size() > MAX_JOURNAL_IDS)
        ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(MAX_JOURNAL_IDS));
    return ids;
}

bool OperationJournal::add(std::string const& request_id)
{
    auto ids = unfinished();
    if (std::ranges::find(ids, request_id) != ids.end())
        return true;
    ids.push_back(request_id);
    if (ids.size() > MAX_JOURNAL_IDS)
        ids.erase(ids.begin());
    return write(ids);
}

bool OperationJournal::remove(std::string const& request_id)
{
    auto ids = unfinished();
    return std::erase(ids, request_id) == 0 || write(ids);
}

bool OperationJournal::write(std::vector<std::string> const& ids)
{
    auto temporary = m_path;
    temporary += ".tmp";
    auto text = Json { { "unfinished", ids } }.dump(-1, ' ', false, Json::error_handler_t::replace);
    return files::write_file_whole(temporary, m_path, text, 0600).has_value();
}

}
