#include "app/headless_app.hpp"

#include "platform/gio_opener.hpp"
#include "platform/xdg_paths.hpp"

namespace quorvel {

HeadlessApp::HeadlessApp(Hooks hooks, EnvironmentLookup environment)
    : m_hooks(std::move(hooks))
    , m_environment(std::move(environment))
{
}

void HeadlessApp::emit(std::string_view event, nlohmann::ordered_json const& payload)
{
    if (m_hooks.on_event)
        m_hooks.on_event(event, payload);
}

void HeadlessApp::send_channel_frame(std::uint32_t id, nlohmann::ordered_json const& frame)
{
    if (m_hooks.on_channel_frame)
        m_hooks.on_channel_frame(id, frame);
}

std::expected<std::filesystem::path, std::string> HeadlessApp::app_data_dir() const
{
    if (m_hooks.app_data_dir)
        return *m_hooks.app_data_dir;
    return platform::app_data_dir(m_environment);
}

std::expected<std::filesystem::path, std::string> HeadlessApp::resources_dir() const
{
    if (m_hooks.resources_dir)
        return *m_hooks.resources_dir;
    return platform::resources_dir();
}

std::expected<std::filesystem::path, std::string> HeadlessApp::log_dir() const
{
    if (m_hooks.log_dir)
        return *m_hooks.log_dir;
    return platform::log_dir(m_environment);
}

std::optional<std::string> HeadlessApp::home_dir() const
{
    return platform::home_dir(m_environment);
}

std::optional<std::filesystem::path> HeadlessApp::documents_dir() const
{
    return platform::documents_dir(m_environment);
}

void HeadlessApp::pick_path(std::string title, PickTarget target, PickDone done)
{
    done(m_hooks.pick_path ? m_hooks.pick_path(title, target) : std::nullopt);
}

void HeadlessApp::pick_files(std::string title, PickFilesDone done)
{
    done(m_hooks.pick_files ? m_hooks.pick_files(title) : std::vector<std::filesystem::path> {});
}

std::expected<void, std::string> HeadlessApp::open_with_default_app(std::string const& url_or_path)
{
    if (m_hooks.open)
        return m_hooks.open(url_or_path);
    return platform::open_with_default_app(url_or_path);
}

std::shared_ptr<NotificationService> HeadlessApp::notification_service() const
{
    if (m_hooks.notifications)
        return m_hooks.notifications;
    return AppHandle::notification_service();
}

std::shared_ptr<platform::ClipboardReader> HeadlessApp::clipboard() const
{
    if (m_hooks.clipboard)
        return m_hooks.clipboard;
    return AppHandle::clipboard();
}

std::shared_ptr<platform::FileManager> HeadlessApp::file_manager() const
{
    if (m_hooks.file_manager)
        return m_hooks.file_manager;
    return AppHandle::file_manager();
}

void HeadlessApp::exit(int code)
{
    m_exit_code.store(code);
}

std::optional<int> HeadlessApp::exit_code() const
{
    int code = m_exit_code.load();
    return code < 0 ? std::nullopt : std::optional(code);
}

}
