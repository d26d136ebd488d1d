#include "quorvel/workspaces/application_choices.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

constexpr char const* UNKNOWN_APPLICATION = "Unknown application.";
constexpr char const* CHOOSE_THE_APP = "Choose the app itself, or the folder it is installed in.";

bool is_existing_file(std::string const& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}

bool is_application_id(std::string_view id)
{
    return std::find(APPLICATION_IDS.begin(), APPLICATION_IDS.end(), id) != APPLICATION_IDS.end();
}

Result<void> set_application_path(
    WorkspaceStore& store, std::string_view application_id, std::optional<std::string_view> path)
{
    if (!is_application_id(application_id))
        return fail(ErrorKind::Executor, UNKNOWN_APPLICATION);
    std::string_view trimmed = path ? text::trim(*path, text::is_white_space) : std::string_view {};
    if (trimmed.empty()) {
        store.application_paths.erase(std::string(application_id));
        return {};
    }
    std::string text { trimmed };
    // A NUL would end the path the system checks while the whole text is stored and handed to the helper.
    if (text.front() != '/' || text.find('\0') != std::string::npos || !text::is_valid_utf8(text)
        || !is_existing_file(text))
        return fail(ErrorKind::Executor, CHOOSE_THE_APP);
    store.application_paths[std::string(application_id)] = std::move(text);
    return {};
}

Result<void> set_application_off(WorkspaceStore& store, std::string_view application_id, bool off)
{
    if (!is_application_id(application_id))
        return fail(ErrorKind::Executor, UNKNOWN_APPLICATION);
    if (off)
        store.applications_off.insert(std::string(application_id));
    else
        store.applications_off.erase(std::string(application_id));
    return {};
}

}
