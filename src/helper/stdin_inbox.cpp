#include "helper/stdin_inbox.hpp"

#include <nlohmann/json.hpp>

#include "quorvel/redact/known_secrets.hpp"

namespace quorvel::helper {

namespace {

std::optional<std::string> text_of(nlohmann::json const& value, char const* key)
{
    if (!value.contains(key) || !value[key].is_string())
        return std::nullopt;
    return value[key].get<std::string>();
}

}

void StdinInbox::accept_line(std::string const& line)
{
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object())
        return;
    auto type = text_of(value, "type");
    if (!type)
        return;
    std::unique_lock lock { m_mutex };
    if (*type == "auth") {
        // Whatever this process writes from now on leaves them out, whatever their shape.
        if (auto token = text_of(value, "access_token"); token && !token->empty()) {
            remember_secret(*token);
            m_access_token = *token;
        }
        if (auto credential = text_of(value, "device_credential")) {
            remember_secret(*credential);
            m_device_credential = *credential;
        }
    } else if (*type == "allow_sessions") {
        if (value.contains("session_ids") && value["session_ids"].is_array())
            for (auto const& id : value["session_ids"])
                if (id.is_string())
                    m_sessions.insert(id.get<std::string>());
    } else if (*type == "approval") {
        auto request_id = text_of(value, "request_id");
        if (!request_id || !value.contains("approved") || !value["approved"].is_boolean())
            return;
        bool approved = value["approved"].get<bool>();
        bool for_session = approved && value.contains("for_session") && value["for_session"].is_boolean() && value["for_session"].get<bool>();
        // The line names no script, so the card it answers is the one on show now; the first answer to it counts.
        if (m_pending_request != *request_id || m_answer) {
            auto reason
                = m_pending_request != *request_id ? "no card for it is waiting" : "its card was already answered";
            lock.unlock();
            if (m_log)
                m_log("Dropped an approval answer for " + *request_id + ": " + reason);
            return;
        }
        m_answer = ApprovalAnswer { approved, for_session };
    } else if (*type == "shutdown") {
        m_shutdown = true;
        m_stop.request_stop();
    } else {
        return;
    }
    m_changed.notify_all();
}

void StdinInbox::close()
{
    std::lock_guard lock { m_mutex };
    m_shutdown = true;
    m_stop.request_stop();
    m_changed.notify_all();
}

bool StdinInbox::is_shut_down() const
{
    std::lock_guard lock { m_mutex };
    return m_shutdown;
}

std::optional<std::string> StdinInbox::access_token() const
{
    std::lock_guard lock { m_mutex };
    return m_access_token;
}

std::string StdinInbox::device_credential() const
{
    std::lock_guard lock { m_mutex };
    return m_device_credential;
}

bool StdinInbox::is_session_allowed(std::string const& allowance) const
{
    std::lock_guard lock { m_mutex };
    return m_sessions.contains(allowance);
}

void StdinInbox::allow_session(std::string const& allowance)
{
    std::lock_guard lock { m_mutex };
    m_sessions.insert(allowance);
}

bool StdinInbox::wait_for_auth(std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    m_changed.wait_for(lock, limit, [&] { return m_shutdown || m_access_token.has_value(); });
    return !m_shutdown && m_access_token.has_value();
}

bool StdinInbox::wait_for_new_token(std::string const& old_token, std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    m_changed.wait_for(lock, limit, [&] { return m_shutdown || (m_access_token && *m_access_token != old_token); });
    return !m_shutdown && m_access_token && *m_access_token != old_token;
}

void StdinInbox::expect_answer(std::string const& request_id)
{
    std::lock_guard lock { m_mutex };
    m_pending_request = request_id;
    m_answer.reset();
}

std::optional<ApprovalAnswer> StdinInbox::wait_for_answer(std::chrono::milliseconds limit)
{
    std::unique_lock lock { m_mutex };
    m_changed.wait_for(lock, limit, [&] { return m_shutdown || m_answer.has_value(); });
    auto answer = m_shutdown ? std::nullopt : m_answer;
    m_pending_request.reset();
    m_answer.reset();
    return answer;
}

bool StdinInbox::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock { m_mutex };
    m_changed.wait_for(lock, duration, [&] { return m_shutdown; });
    return !m_shutdown;
}

}
