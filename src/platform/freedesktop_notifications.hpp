#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "quorvel/notifications/notification_service.hpp"

namespace quorvel::platform {

// The name under which the application's notifications appear.
inline constexpr char const* NOTIFICATION_APP_NAME = "Quorvel";

// Notifications through the freedesktop service (org.freedesktop.Notifications) on the session bus. Each call
// opens a private connection: the shared bus connection would end the process if the bus went away, and a
// notification is rare enough that the connection costs nothing noticeable.
class FreedesktopNotifications final : public NotificationService {
public:
    explicit FreedesktopNotifications(std::string app_name = NOTIFICATION_APP_NAME,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::expected<void, std::string> show(Notification const& notification) override;

private:
    std::string m_app_name;
    std::chrono::milliseconds m_timeout;
};

// The text with "&", "<" and ">" written as entities, for servers that announce "body-markup" and would
// otherwise read the artist's texts as markup.
std::string escape_notification_markup(std::string_view text);

// The process's notification service.
std::shared_ptr<NotificationService> desktop_notifications();

}
