#include "app/file_drops.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace quorvel {

namespace {

// The kernel's random source; without it (no such system call) a mix of the clock, the process and a counter, since
// the id only has to be new for every drop and the drop handler may not fail.
void fill_drop_id_bytes(std::array<unsigned char, 16>& bytes) noexcept
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled == bytes.size())
        return;
    static std::atomic<std::uint64_t> counter { 0 };
    std::uint64_t state = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())
        ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        // splitmix64: every step spreads each input bit over the whole word.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, 8);
    }
}

}

std::string new_drop_id() noexcept
{
    std::array<unsigned char, 16> bytes {};
    fill_drop_id_bytes(bytes);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::array<char, 36> text {};
    std::size_t at = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        text[at++] = DIGITS[bytes[i] >> 4];
        text[at++] = DIGITS[bytes[i] & 15];
    }
    // 36 characters; only running out of memory could fail here, which ends the process anyway.
    return std::string(text.data(), text.size());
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
