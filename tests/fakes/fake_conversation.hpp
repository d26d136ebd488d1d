#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"

namespace quorvel::fakes {

// The web service's chat sessions and runs, for end-to-end runs of the conversation: sessions, their history,
// messages that start runs, run event streams that play a script, library answers, the agent models.
//
// A run script is a list of steps: {"event": name, "data": {...}, "delay_ms": n} publishes one event (numbered
// from 1 in the run, wrapped in the run event envelope); {"hold": gate} waits until the gate is opened. The gate
// "assets:<request id>" opens when the library question is answered; the others through the loopback control
// "POST /fake/conversation/gates/<gate>". The n-th message sent plays the n-th queued script (the last one once
// they run out; a run with no script at all finishes at once). A run ends when its "run_finished" event is sent.
//
// The history answers each run's message attachments as the service keeps them: the fields the message sent them
// with, numbered from 1 across the session ("ordinal"), with an empty "meta" when none was sent.
//
// Loopback controls (no sign-in): "POST /fake/conversation/sessions" {title, workspace_id, device_id} makes a
// session; "POST /fake/conversation/gates/<gate>" opens a gate; "GET /fake/conversation/state" lists the sessions,
// the runs (with the messages they were sent) and the library answers.
class FakeConversation : public FakeRoutes {
public:
    // Queues the script of a later run.
    void push_run(nlohmann::json steps);
    // Serves the event streams of this conversation's runs (call once, before the fake starts).
    void attach(FakeApi& api);
    void open_gate(std::string const& gate);
    nlohmann::json state() const;

    std::optional<ScriptedAnswer> answer_public(CapturedRequest const& request) override;
    std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) override;

private:
    struct Run {
        std::string id;
        std::string session_id;
        std::string status = "running";
        std::string created_at;
        std::optional<std::string> finished_at;
        nlohmann::json message; // the body the message was sent with
        nlohmann::json attachments = nlohmann::json::array(); // as the history gives them, numbered in the session
        nlohmann::json steps = nlohmann::json::array();
        std::string assistant_text;
    };

    nlohmann::json session_json(nlohmann::json const& session) const;
    nlohmann::json run_json(Run const& run) const;
    std::optional<std::vector<SsePiece>> stream(std::string const& run_id, std::string const& last_event_id);
    void event_sent(std::string const& run_id, std::string const& event, nlohmann::json const& data);

    mutable std::mutex m_mutex;
    std::vector<nlohmann::json> m_sessions;
    std::vector<Run> m_runs;
    std::deque<nlohmann::json> m_scripts;
    nlohmann::json m_last_script = nlohmann::json::array();
    std::set<std::string> m_gates;
    std::vector<nlohmann::json> m_library_answers;
    std::map<std::string, std::int64_t> m_ordinals; // per session, the last attachment number given
    std::uint64_t m_serial { 0 };
};

}
