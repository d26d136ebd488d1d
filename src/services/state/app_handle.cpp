#include "services/state/app_handle.hpp"

#include "platform/freedesktop_notifications.hpp"
#include "platform/xdg_paths.hpp"

namespace quorvel {

std::optional<std::string> AppHandle::home_dir() const
{
    return platform::home_dir();
}

std::optional<std::filesystem::path> AppHandle::documents_dir() const
{
    return platform::documents_dir();
}

std::optional<bool> AppHandle::window_visible(std::string_view) const
{
    return std::nullopt;
}

std::expected<void, std::string> AppHandle::show_window(std::string_view)
{
    return std::unexpected(std::string("window not found"));
}

std::expected<void, std::string> AppHandle::give_focus(std::string_view)
{
    return std::unexpected(std::string("window not found"));
}

std::expected<void, std::string> AppHandle::set_window_position(std::string_view, std::int32_t, std::int32_t)
{
    return std::unexpected(std::string("window not found"));
}

std::expected<std::pair<double, double>, std::string> AppHandle::cursor_position() const
{
    return std::unexpected(std::string("no display"));
}

std::expected<std::optional<MonitorGeometry>, std::string> AppHandle::monitor_from_point(std::int32_t, std::int32_t) const
{
    return std::unexpected(std::string("no display"));
}

std::optional<MonitorGeometry> AppHandle::primary_monitor() const
{
    return std::nullopt;
}

std::expected<void, std::string> AppHandle::hide_window(std::string_view)
{
    return std::unexpected(std::string("window not found"));
}

std::shared_ptr<NotificationService> AppHandle::notification_service() const
{
    return platform::desktop_notifications();
}

std::shared_ptr<platform::ClipboardReader> AppHandle::clipboard() const
{
    return platform::empty_clipboard();
}

std::shared_ptr<platform::FileManager> AppHandle::file_manager() const
{
    return platform::desktop_file_manager();
}

void AppHandle::pick_path(std::string, PickTarget, PickDone done)
{
    done(std::nullopt);
}

void AppHandle::pick_files(std::string, PickFilesDone done)
{
    done({});
}

}
