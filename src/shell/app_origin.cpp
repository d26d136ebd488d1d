#include "shell/app_origin.hpp"

#include <fmt/format.h>

namespace quorvel::shell {

bool is_app_origin(std::string_view uri)
{
    return uri.starts_with(APP_ORIGIN) && uri.size() > APP_ORIGIN.size() && uri[APP_ORIGIN.size()] == '/';
}

std::string page_uri(std::string_view page)
{
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    return fmt::format("{}/{}", APP_ORIGIN, page);
}

}
