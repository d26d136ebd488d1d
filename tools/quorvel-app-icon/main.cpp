// quorvel-app-icon: prints the icon of the program named by QUORVEL_ICON_PATH as one line of Base64 PNG.
// Exit 0 with the icon, 1 without one. It only reads files: desktop entries are matched, never run.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop_icons.hpp"
#include "quorvel/base64.hpp"

namespace {

std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}

int main()
{
    auto program = variable("QUORVEL_ICON_PATH");
    if (!program || program->empty())
        return 1;
    auto paths = quorvel::platform::icon_search_paths(
        variable("HOME"), variable("XDG_DATA_HOME"), variable("XDG_DATA_DIRS"), variable("XDG_CONFIG_HOME"));
    auto icon = quorvel::platform::desktop_entry_icon(*program, paths);
    // Its icon may lie beside it too.
    paths.pixmap_dirs.push_back(std::filesystem::path(*program).parent_path());
    if (!icon) 
        return 1;
    auto file = quorvel::platform::find_icon_file(*icon, paths);
    if (!file) 
        return 1;
    auto png = quorvel::platform::icon_png(*file);
    if (!png) 
        return 1;
    auto text = quorvel::base64_encode(*png) + "\n";
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
