#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

// The desktop's file manager. Safe to use from any thread; calls block until the file manager answers.
class FileManager {
public:
    virtual ~FileManager() = default;

    // Opens a window on each item's folder with the item selected. The error says why no file manager did.
    [[nodiscard]] virtual std::expected<void, std::string> show_items(std::vector<std::filesystem::path> const& items) = 0;
};

// Opens a folder with the desktop's default application (AppHandle::open_with_default_app).
using FolderOpener = std::function<std::expected<void, std::string>(std::string const& folder)>;

// Shows `item` selected in its folder; when the file manager does not answer, opens the folder itself instead.
// The error names both failures.
[[nodiscard]] std::expected<void, std::string> reveal_in_file_manager(
    FileManager& file_manager, FolderOpener const& open_folder, std::filesystem::path const& item);

// The process's file manager: the freedesktop FileManager1 service on the session bus.
std::shared_ptr<FileManager> desktop_file_manager();

}
