#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

// What the app sends on standard input during a supervised run, kept for the threads that wait on it.

namespace quorvel::helper {

struct ApprovalAnswer {
    bool approved { false };
    bool for_session { false };
};

class StdinInbox {
public:
    // `log` hears of every approval answer that is dropped.
    explicit StdinInbox(std::function<void(std::string const&)> log = {})
        : m_log(std::move(log))
    {
    }

    // Takes one line; unreadable lines and unknown types are ignored.
    void accept_line(std::string const& line);
    // The end of standard input counts as a shutdown.
    void close();

    bool is_shut_down() const;
    // Stops when the run is shutting down, so a request in flight ends at once.
    std::stop_token shutdown_token() const { return m_stop.get_token(); }
    std::optional<std::string> access_token() const;
    std::string device_credential() const;
    // Allowances as the app keeps them (see folder_session_approval); the caller picks its own folder's.
    bool is_session_allowed(std::string const& allowance) const;
    void allow_session(std::string const& allowance);

    // Waits until an auth line has come, the time runs out or a shutdown; answers whether one came.
    bool wait_for_auth(std::chrono::milliseconds limit);
    // Waits until the token differs from `old_token`; answers whether it did.
    bool wait_for_new_token(std::string const& old_token, std::chrono::milliseconds limit);
    // Opens the one card answers may count for: the request just announced as pending. Any earlier answer, or one
    // for another request, is dropped.
    void expect_answer(std::string const& request_id);
    // The artist's first answer to the card opened by expect_answer, or none when time ran out or the helper is
    // shutting down; either way the card is closed, so later answers to it are dropped.
    std::optional<ApprovalAnswer> wait_for_answer(std::chrono::milliseconds limit);
    // Sleeps until the time passes or a shutdown; answers false on shutdown.
    bool pause(std::chrono::milliseconds duration);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_access_token;
    std::string m_device_credential;
    std::set<std::string> m_sessions;
    // The card on show and its answer, if one came.
    std::optional<std::string> m_pending_request;
    std::optional<ApprovalAnswer> m_answer;
    std::function<void(std::string const&)> m_log;
    bool m_shutdown { false };
    std::stop_source m_stop;
};

}
