#pragma once

#include <mutex>
#include <vector>

#include "quorvel/notifications/notification_service.hpp"

namespace quorvel::testing {

// Records every notification and answers with `answer` (success unless a test sets an error).
class RecordingNotifications final : public NotificationService {
public:
    std::expected<void, std::string> show(Notification const& notification) override
    {
        std::lock_guard lock { m_mutex };
        m_shown.push_back(notification);
        return m_answer;
    }

    void set_answer(std::expected<void, std::string> answer)
    {
        std::lock_guard lock { m_mutex };
        m_answer = std::move(answer);
    }

    std::vector<Notification> shown() const
    {
        std::lock_guard lock { m_mutex };
        return m_shown;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Notification> m_shown;
    std::expected<void, std::string> m_answer {};
};

}
