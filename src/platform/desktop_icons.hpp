#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Finds the icon the desktop shows for a program, from the desktop entries that name it and the icon themes. Reads
// files only: an entry's Exec= line is compared, never run.

namespace quorvel::platform {

struct IconSearchPaths {
    // Folders holding "applications/" and "icons/" (XDG_DATA_HOME first, then XDG_DATA_DIRS, then flatpak and snap
    // exports).
    std::vector<std::filesystem::path> data_dirs;
    // Searched after the theme folders, as "<dir>/<name>.png" and the like.
    std::vector<std::filesystem::path> pixmap_dirs;
    // The user's icon theme, searched before "hicolor" when set.
    std::optional<std::string> theme;
};

// The search paths of the desktop session described by the variables.
IconSearchPaths icon_search_paths(std::optional<std::string> const& home, std::optional<std::string> const& data_home,
    std::optional<std::string> const& data_dirs, std::optional<std::string> const& config_home);

// The Icon= value of the first desktop entry whose TryExec= or Exec= program is `program` (its path, its real path,
// or its file name when the entry names a bare command).
std::optional<std::string> desktop_entry_icon(std::filesystem::path const& program, IconSearchPaths const& paths);

// The image file for an Icon= value: an absolute path as it is, else the largest PNG of the themes, else their SVG,
// else a pixmap.
std::optional<std::filesystem::path> find_icon_file(std::string const& icon, IconSearchPaths const& paths);

// The image as PNG bytes of at most 256 px a side: an SVG drawn at 256 px, a larger PNG or XPM scaled down (a PNG
// over 4,096 x 4,096 px is refused from its header, never decoded); none when it cannot be read. The loader follows
// the bytes: a PNG signature, an XPM comment, or XML in a file named ".svg". Drawing an SVG can take any amount of
// memory: call it only in a process under caps (the icon tool).
std::optional<std::string> icon_png(std::filesystem::path const& image);

// For the whole process: turns off every gdk-pixbuf loader but PNG, JPEG, SVG and XPM, and makes any loader that
// announces more than 4,096 x 4,096 px stop before it allocates, its own icon loader excepted (it scales what it is
// handed). A drawing decodes the pictures it embeds with loaders of its own, which no caller sees: a GIF whose
// 1 x 1 screen holds a 20,000 x 20,000 frame announces 1 x 1 and then decodes the frame whole. Call it once, before
// `icon_png`.
void limit_embedded_image_loaders();

}
