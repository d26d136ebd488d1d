#include "config/app_config.hpp"

#include "config/app_identity.hpp"

namespace quorvel::config {

WindowConfig const& main_window_config()
{
    static WindowConfig const config {
        .label = "main",
        .url = "index.html",
        .title = std::string(PRODUCT_NAME),
        .width = 1000,
        .height = 700,
        // The layout needs the full initial size; the window may grow but not shrink below it.
        .min_width = 1000,
        .min_height = 700,
        .center = true,
        .decorations = false,
        .transparent = true,
        .resizable = true,
        .always_on_top = false,
        .skip_taskbar = false,
        .visible = true,
        .drag_drop = true,
    };
    return config;
}

WindowConfig const& quick_pane_config()
{
    static WindowConfig const config {
        .label = "quick-pane",
        .url = "quick-pane.html",
        .title = "Quick Entry",
        .width = 500,
        .height = 72,
        .min_width = 0,
        .min_height = 0,
        // Not centred: it is placed on the monitor under the pointer each time it is shown.
        .center = false,
        .decorations = false,
        .transparent = true,
        .resizable = false,
        .always_on_top = true,
        .skip_taskbar = true,
        .visible = false,
        .drag_drop = false,
    };
    return config;
}

std::string with_script_hashes(std::string_view policy, std::span<std::string_view const> hashes)
{
    constexpr std::string_view DIRECTIVE = "script-src";
    std::string result(policy);
    std::size_t at = 0;
    // Find the directive by name at a directive boundary, not inside another directive's name or value.
    while ((at = result.find(DIRECTIVE, at)) != std::string::npos) {
        bool starts_directive = at == 0 || result[at - 1] == ' ' || result[at - 1] == ';';
        bool ends_name = at + DIRECTIVE.size() == result.size() || result[at + DIRECTIVE.size()] == ' '
            || result[at + DIRECTIVE.size()] == ';';
        if (starts_directive && ends_name)
            break;
        at += DIRECTIVE.size();
    }
    if (at == std::string::npos)
        return result;
    auto end = result.find(';', at);
    if (end == std::string::npos)
        end = result.size();
    std::string sources;
    for (auto hash : hashes)
        sources.append(" ").append(hash);
    result.insert(end, sources);
    return result;
}

}
