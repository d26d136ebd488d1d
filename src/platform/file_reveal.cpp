#include "platform/file_manager.hpp"

namespace quorvel::platform {

std::expected<void, std::string> reveal_in_file_manager(
    FileManager& file_manager, FolderOpener const& open_folder, std::filesystem::path const& item)
{
    auto shown = file_manager.show_items({ item });
    if (shown)
        return {};
    // Without a file manager on the bus (a bare window manager, a remote session) the folder alone still helps.
    auto folder = item.parent_path();
    if (folder.empty())
        return std::unexpected("no folder to open: " + shown.error());
    auto opened = open_folder(folder.string());
    if (opened)
        return {};
    return std::unexpected(shown.error() + "; opening the folder failed: " + opened.error());
}

}
