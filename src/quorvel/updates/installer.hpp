#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quorvel/updates/release_manifest.hpp"
#include "quorvel/updates/updater_error.hpp"

namespace quorvel::updates {

// A downloaded release whose package has passed the signature check. Only the download task makes one.
struct DownloadedUpdate {
    ReleaseManifest release;
    std::string bytes;
};

// Replaces the running installation with a verified package. The platform layer implements it; tests run
// it in a temporary folder.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;

    // `before_replace` runs once the package is unpacked and checked, right before the installation is
    // replaced (the helper is stopped there). Answers the program to start in place of this process.
    [[nodiscard]] virtual std::expected<std::filesystem::path, UpdaterError> install(
        std::string_view package, std::function<void()> const& before_replace)
        = 0;
};

}
