#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/updates/installer.hpp"

namespace quorvel::platform {

// Present at the top of an installation that may replace itself. A build tree has none, so a developer's
// build is never swapped away.
inline constexpr std::string_view INSTALL_MARKER = ".quorvel-install";
inline constexpr std::string_view PROGRAM_NAME = "quorvel";

// Installs a release package (an uncompressed ustar archive of the whole installation folder) by unpacking it
// into a fresh folder beside the installation and exchanging the two folders with one atomic rename. A package
// that lacks a file of the release layout (`updates::RELEASE_FILES`) is refused before anything is exchanged.
class FolderSwapInstaller final : public updates::UpdateInstaller {
public:
    explicit FolderSwapInstaller(std::filesystem::path install_dir);

    // The folder of the running executable.
    static std::optional<std::filesystem::path> running_install_dir();

    [[nodiscard]] std::expected<std::filesystem::path, updates::UpdaterError> install(
        std::string_view package, std::function<void()> const& before_replace) override;

private:
    std::filesystem::path m_install_dir;
};

}
