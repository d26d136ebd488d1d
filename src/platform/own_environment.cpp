#include "platform/own_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace quorvel::platform {

namespace {

    std::mutex s_mutex;
    std::vector<std::string> s_own;

}

bool set_own_variable(std::string const& name, std::string const& value)
{
    if (std::getenv(name.c_str()) != nullptr)
        return false;
    if (::setenv(name.c_str(), value.c_str(), 0) != 0)
        return false;
    std::lock_guard lock { s_mutex };
    s_own.push_back(name);
    return true;
}

std::vector<std::string> own_variables()
{
    std::lock_guard lock { s_mutex };
    return s_own;
}

std::vector<std::string> without_own_variables(char const* const* environment)
{
    auto own = own_variables();
    std::vector<std::string> kept;
    for (auto entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text { *entry };
        auto name = text.substr(0, text.find('='));
        if (std::ranges::find(own, name) == own.end())
            kept.emplace_back(text);
    }
    return kept;
}

std::vector<char*> environment_pointers(std::vector<std::string>& entries)
{
    std::vector<char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (auto& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace quorvel::platform
