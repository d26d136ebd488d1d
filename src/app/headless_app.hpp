#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include "services/state/app_handle.hpp"
#include "quorvel/endpoints.hpp"

namespace quorvel {

// What a headless application does instead of a window's work; empty hooks use the desktop's own services.
struct HeadlessHooks {
    std::function<void(std::string_view event, nlohmann::ordered_json const& payload)> on_event {};
    std::function<void(std::uint32_t id, nlohmann::ordered_json const& frame)> on_channel_frame {};
    std::function<std::expected<void, std::string>(std::string const&)> open {};
    std::optional<std::filesystem::path> app_data_dir {};
    std::optional<std::filesystem::path> resources_dir {};
    std::optional<std::filesystem::path> log_dir {};
    // Answers the open dialog; without it every dialog is cancelled.
    std::function<std::optional<std::filesystem::path>(std::string const& title, PickTarget target)> pick_path {};
    // Answers the several-files dialog; without it every such dialog is cancelled.
    std::function<std::vector<std::filesystem::path>(std::string const& title)> pick_files {};
    // Receives the notifications instead of the desktop.
    std::shared_ptr<NotificationService> notifications {};
    // Receives the requests to show files in their folder instead of the desktop.
    std::shared_ptr<platform::FileManager> file_manager {};
    // Stands in for the clipboard; without it the clipboard holds nothing.
    std::shared_ptr<platform::ClipboardReader> clipboard {};
};

// The application without windows: the dev CLI, the benchmarks and the tests run commands through it.
// Paths and the opener are the desktop's own unless overridden.
class HeadlessApp final : public AppHandle {
public:
    using Hooks = HeadlessHooks;

    explicit HeadlessApp(Hooks hooks = {}, EnvironmentLookup environment = process_environment);

    void emit(std::string_view event, nlohmann::ordered_json const& payload) override;
    void send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame) override;
    std::expected<std::filesystem::path, std::string> app_data_dir() const override;
    std::expected<std::filesystem::path, std::string> resources_dir() const override;
    std::expected<std::filesystem::path, std::string> log_dir() const override;
    std::optional<std::string> home_dir() const override;
    std::optional<std::filesystem::path> documents_dir() const override;
    void pick_path(std::string title, PickTarget target, PickDone done) override;
    void pick_files(std::string title, PickFilesDone done) override;
    std::expected<void, std::string> open_with_default_app(std::string const& url_or_path) override;
    std::shared_ptr<NotificationService> notification_service() const override;
    std::shared_ptr<platform::FileManager> file_manager() const override;
    std::shared_ptr<platform::ClipboardReader> clipboard() const override;
    void exit(int code) override;

    std::optional<int> exit_code() const;

private:
    Hooks m_hooks;
    EnvironmentLookup m_environment;
    std::atomic<int> m_exit_code { -1 };
};

}
