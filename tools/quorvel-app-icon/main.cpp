// quorvel-app-icon: prints the icon of the program named by QUORVEL_ICON_PATH as one line of Base64 PNG.
// Exit 0 with the icon, 1 without one. It only reads files: desktop entries are matched, never run.
// Icons are drawn here, apart from the app, under caps on memory and CPU: SVG icons (the norm in the hicolor theme)
// must be rendered, and a drawing can embed a picture whose decoding takes gigabytes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop_icons.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/process_caps.hpp"

namespace {

// Real icons take a few megabytes to draw at 256 px; the app waits 15 s for the tool.
constexpr quorvel::ProcessCaps ICON_TOOL_CAPS { .address_space_allowance = 1024ull * 1024 * 1024, .cpu = std::chrono::seconds(10) };

std::optional<std::string> variable(char const* name)
{
    char const* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}

int main()
{
    if (!quorvel::cap_own_resources(ICON_TOOL_CAPS))
        return 1;
    quorvel::platform::limit_embedded_image_loaders();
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
