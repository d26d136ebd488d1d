#pragma once

#include <string_view>

// The files every release folder holds (docs/updates.md, "The installation folder and the release archive"). An
// update that lacks one would leave an installation that cannot run a helper, draw an icon or be launched, so it is
// refused before the old folder is touched.

namespace quorvel::updates {

struct ReleaseFile {
    std::string_view path;
    // Started as a program: it must carry the owner's execute bit.
    bool program { false };
};

inline constexpr ReleaseFile RELEASE_FILES[] = {
    { "quorvel", true },
    { ".quorvel-install" },
    { "resources/executor/quorvel-executor", true },
    { "resources/web-extensions/libquorvel-page-bytes.so" },
    { "resources/tools/quorvel-app-icon", true },
    { "resources/tools/quorvel-clipboard-image", true },
    { "resources/legal/LICENSE.txt" },
    { "resources/legal/THIRD-PARTY-NOTICES.txt" },
    { "share/applications/com.quorvel.desktop.desktop" },
    { "share/icons/hicolor/16x16/apps/com.quorvel.desktop.png" },
    { "share/icons/hicolor/24x24/apps/com.quorvel.desktop.png" },
    { "share/icons/hicolor/32x32/apps/com.quorvel.desktop.png" },
    { "share/icons/hicolor/48x48/apps/com.quorvel.desktop.png" },
    { "share/icons/hicolor/64x64/apps/com.quorvel.desktop.png" },
    { "share/icons/hicolor/256x256/apps/com.quorvel.desktop.png" },
    { "share/metainfo/com.quorvel.desktop.metainfo.xml" },
};

}
