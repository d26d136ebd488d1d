#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel {

class Quorvel;

// The application as commands see it: the shell's services (events, channels, paths, opener, exit) and
// its managed state. The GTK shell implements it for the windows; `HeadlessApp` serves the dev CLI and tests.
// Safe to use from any thread.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
public:
    virtual ~AppHandle() = default;

    // Emits a named event with its payload to every window.
    virtual void emit(std::string_view event, nlohmann::ordered_json const& payload) = 0;
    // Sends one frame ({"index", "message"} or {"index", "end"}) to the page's channel `id`.
    virtual void send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame) = 0;

    // Shell path service; errors are the shell's texts.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> resources_dir() const = 0;
    virtual std::expected<std::filesystem::path, std::string> log_dir() const = 0;

    // Hands a link or a file path to the desktop's default application; returns once it is handed over.
    virtual std::expected<void, std::string> open_with_default_app(std::string const& url_or_path) = 0;

    // Ends the application's event loop with an exit code.
    virtual void exit(int code) = 0;

    // The managed app state, once setup has stored it.
    std::shared_ptr<Quorvel> state() const
    {
        std::lock_guard lock { m_state_mutex };
        return m_state;
    }
    void manage(std::shared_ptr<Quorvel> state)
    {
        std::lock_guard lock { m_state_mutex };
        m_state = std::move(state);
    }

private:
    mutable std::mutex m_state_mutex;
    std::shared_ptr<Quorvel> m_state;
};

}
