#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"

namespace quorvel::fakes {

// The web service's side of the helper's link (docs/helper.md): connections from registered computers, operations
// handed out by long polls, results posted back. Tests queue operations and read results directly; people and
// shell tests use the unauthenticated loopback routes under "/fake/executor/".
class FakeExecutorService : public FakeRoutes {
public:
    struct Connection {
        std::string id;
        std::string account_id;
        std::string device_id;
        nlohmann::json hello;
    };

    // Queues an operation ({"request_id", "operation", "session_id", "arguments"}) for the next poll of a
    // connection of `device_id` (any device when empty).
    void enqueue(nlohmann::json operation, std::string device_id = {});
    std::optional<nlohmann::json> wait_for_result(std::string const& request_id, std::chrono::milliseconds limit);
    // Every result posted for `request_id`, in order, once there are at least `count` of them.
    std::optional<std::vector<nlohmann::json>> wait_for_results(
        std::string const& request_id, std::size_t count, std::chrono::milliseconds limit);
    std::optional<Connection> wait_for_connection(std::chrono::milliseconds limit);
    std::vector<Connection> connections() const;
    // The request ids of every result posted, in the order they came.
    std::vector<std::string> result_order() const;
    // The request ids the helper reported as running, in order.
    std::vector<std::string> started() const;
    // Every later poll answers this status (401 tests token renewal, 403 a refused computer); 0 restores polls.
    void set_poll_status(int status);
    // Every later poll answers this (a status with its headers, or a connection cut after the head); none
    // restores polls.
    void fail_polls(std::optional<ScriptedAnswer> answer);
    // Every later poll that asks to wait answers this; polls that only collect (wait=0) are answered as usual.
    void fail_long_polls(std::optional<ScriptedAnswer> answer);

    std::optional<ScriptedAnswer> answer_public(CapturedRequest const& request) override;
    std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) override;

private:
    struct Queued {
        std::string device_id;
        nlohmann::json operation;
    };

    ScriptedAnswer poll(FakeApi const& api, Connection const& connection, int wait_seconds);
    // Caller holds m_mutex.
    bool superseded(Connection const& connection) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    std::deque<Queued> m_queue;
    std::map<std::string, nlohmann::json> m_results;
    std::map<std::string, std::vector<nlohmann::json>> m_result_history;
    std::vector<std::string> m_result_order;
    std::vector<std::string> m_started;
    std::optional<ScriptedAnswer> m_poll_failure;
    std::optional<ScriptedAnswer> m_long_poll_failure;
    std::uint64_t m_serial { 0 };
};

}
