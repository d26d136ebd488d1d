#pragma once

#include "services/state/app_handle.hpp"
#include "quorvel/workspaces/setup.hpp"

namespace quorvel::commands {

// The application's known folders, asked lazily; `app` must outlive the answer.
inline KnownFolders known_folders(AppHandle const& app)
{
    return KnownFolders {
        .documents = [&app] { return app.documents_dir(); },
        .home = [&app]() -> std::optional<std::filesystem::path> {
            auto home = app.home_dir();
            if (!home || home->empty())
                return std::nullopt;
            return std::filesystem::path(*home);
        },
    };
}

}
