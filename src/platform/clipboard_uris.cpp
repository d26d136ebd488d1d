#include "platform/clipboard.hpp"

#include <glib.h>

namespace quorvel::platform {

namespace {

std::string_view trim_line(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    return line;
}

// Only local files: a host other than this computer's empty or "localhost" one names a file elsewhere.
std::optional<std::string> local_path(std::string_view uri)
{
    std::string text { uri };
    gchar* host = nullptr;
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, &error);
    g_clear_error(&error);
    std::optional<std::string> result;
    if (path && (host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0))
        result = std::string(path);
    g_free(path);
    g_free(host);
    return result;
}

std::optional<std::vector<std::string>> paths_of_lines(std::string_view text, bool comments)
{
    std::vector<std::string> paths;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trim_line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.empty() || (comments && line.front() == '#'))
            continue;
        auto path = local_path(line);
        if (!path)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

}

std::optional<std::vector<std::string>> paths_from_uri_list(std::string_view text)
{
    return paths_of_lines(text, true);
}

std::optional<std::vector<std::string>> paths_from_copied_files(std::string_view text)
{
    auto end = text.find('\n');
    auto action = trim_line(text.substr(0, end));
    if ((action != "copy" && action != "cut") || end == std::string_view::npos)
        return std::nullopt;
    return paths_of_lines(text.substr(end + 1), false);
}

}
