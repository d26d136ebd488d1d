#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "generated/types.hpp"

// The program that opens a scene file when the desktop has no application for its type: the supported
// application that makes such files, as the artist chose it on the applications page.

namespace quorvel::artifacts {

// The supported application whose scene files carry `extension` (lower case, no dot): "blend" -> "blender".
std::optional<std::string_view> scene_application(std::string_view extension);

struct SceneOpener {
    std::string name;
    std::filesystem::path executable;
};

// The executable pinned for the application in `application_paths`, else the install in use in the last scan
// (its chosen executable, else its newest install). None for another extension, an unknown application or a
// path that is not absolute.
std::optional<SceneOpener> chosen_scene_opener(std::string_view extension,
    std::map<std::string, std::string> const& application_paths, std::optional<AppsReport> const& last_scan);

}
