#include "quorvel/artifacts/scene_opener.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "quorvel/apps/helper_answers.hpp"

namespace quorvel::artifacts {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> SCENE_EXTENSIONS { {
    { "blend", "blender" },
    { "ma", "maya" },
    { "mb", "maya" },
    { "hip", "houdini" },
    { "hipnc", "houdini" },
    { "hiplc", "houdini" },
    { "nk", "nuke" },
    { "uproject", "unreal" },
    { "umap", "unreal" },
} };

std::optional<std::string> scanned_executable(std::string_view id, std::optional<AppsReport> const& last_scan)
{
    if (!last_scan)
        return std::nullopt;
    auto app = std::ranges::find_if(last_scan->apps, [id](HelperApp const& row) { return row.id == id; });
    if (app == last_scan->apps.end())
        return std::nullopt;
    if (app->chosen)
        return app->chosen;
    if (app->installs.empty())
        return std::nullopt;
    return app->installs.front().executable;
}

}

std::optional<std::string_view> scene_application(std::string_view extension)
{
    for (auto const& [known, id] : SCENE_EXTENSIONS) {
        if (known == extension)
            return id;
    }
    return std::nullopt;
}

std::optional<SceneOpener> chosen_scene_opener(std::string_view extension,
    std::map<std::string, std::string> const& application_paths, std::optional<AppsReport> const& last_scan)
{
    auto id = scene_application(extension);
    if (!id)
        return std::nullopt;
    auto app = std::ranges::find_if(apps::SUPPORTED_APPS, [&](apps::SupportedApp const& row) { return row.id == *id; });
    if (app == apps::SUPPORTED_APPS.end())
        return std::nullopt;
    std::optional<std::string> executable;
    if (auto pinned = application_paths.find(std::string(*id)); pinned != application_paths.end())
        executable = pinned->second;
    else
        executable = scanned_executable(*id, last_scan);
    if (!executable || executable->empty() || executable->front() != '/')
        return std::nullopt;
    return SceneOpener { std::string(app->name), std::filesystem::path(*executable) };
}

}
