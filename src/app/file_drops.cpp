#include "app/file_drops.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

namespace quorvel {

std::string new_drop_id()
{
    std::array<unsigned char, 16> bytes {};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        // getrandom only fails before the kernel's pool is ready at boot or on a broken kernel.
        if (count < 0)
            throw std::runtime_error("no random source for the drop id");
        filled += static_cast<std::size_t>(count);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id.push_back('-');
        id += fmt::format("{:02x}", bytes[i]);
    }
    return id;
}

std::string dropped_path_name(std::filesystem::path const& path)
{
    auto last = path.filename();
    // "/some/folder/" names its folder.
    if (last.empty() && path.has_relative_path())
        last = path.parent_path().filename();
    if (last.empty())
        return "attachment";
    return sanitize_attachment_name(last.native());
}

void emit_files_dragging(AppHandle& app, std::size_t count)
{
    app.emit(FILES_DRAGGING_EVENT, nlohmann::ordered_json(count));
}

DropResult store_dropped_files(Guarded<std::optional<PendingDrop>>& slot, std::vector<std::filesystem::path> paths)
{
    if (paths.size() > MAX_DROPPED_PATHS)
        paths.resize(MAX_DROPPED_PATHS);
    DropResult result { new_drop_id(), {} };
    PendingDrop pending { result.drop_id, {} };
    for (auto& path : paths) {
        result.names.push_back(dropped_path_name(path));
        pending.paths.push_back(path.string());
    }
    slot.replace(std::move(pending));
    return result;
}

nlohmann::ordered_json files_dropped_payload(DropResult const& result)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["drop_id"] = result.drop_id;
    payload["names"] = result.names;
    return payload;
}

void emit_files_dropped(AppHandle& app, DropResult result)
{
    app.emit(FILES_DROPPED_EVENT, files_dropped_payload(result));
}

void on_drag_enter(AppHandle& app, std::size_t count)
{
    emit_files_dragging(app, count);
}

void on_drag_leave(AppHandle& app)
{
    emit_files_dragging(app, 0);
}

void on_drop(AppHandle& app, std::vector<std::filesystem::path> paths)
{
    if (paths.empty())
        return;
    emit_files_dragging(app, 0);
    auto state = app.state();
    if (!state)
        return;
    emit_files_dropped(app, store_dropped_files(state->pending_drop, std::move(paths)));
}

}
