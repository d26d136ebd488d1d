#pragma once

#include <expected>
#include <optional>
#include <string>

namespace quorvel {

// One desktop notification as the program raises it: a title and an optional body, nothing else (no icon,
// sound, actions or id of its own).
struct Notification {
    std::string title;
    std::optional<std::string> body;

    bool operator==(Notification const&) const = default;
};

// The desktop's notification service. Safe to use from any thread.
class NotificationService {
public:
    virtual ~NotificationService() = default;

    // Hands the notification to the service and returns once the service has accepted it, without waiting for
    // it to be displayed. The error is the service's own text.
    [[nodiscard]] virtual std::expected<void, std::string> show(Notification const& notification) = 0;
};

}
