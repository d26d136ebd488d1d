#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::fakes {

using namespace std::chrono_literals;

// One answer a route gives instead of its usual behaviour.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay { 0 };
    std::string content_type = "application/json";
    // Header lines of the answer besides the content's.
    std::vector<std::pair<std::string, std::string>> headers {};
    // Breaks the connection after the head, before any of the body.
    bool cut = false;
};

// One piece of an event-stream body.
struct SsePiece {
    std::string data;
    // Waited before the piece is written; a long delay is silence.
    std::chrono::milliseconds delay { 0 };
    // Breaks the connection in the middle of the body instead of writing this piece.
    bool abort = false;
    // While set and answering false, the piece waits and the stream sends keep-alive comments.
    std::function<bool()> hold {};
    // Called once the piece has been handed to the connection.
    std::function<void()> on_sent {};
};

// The body of a run's event stream from the client's last event id (empty when it sent none); none lets the fake
// answer from its queued streams.
using StreamSource = std::function<std::optional<std::vector<SsePiece>>(std::string const& run_id, std::string const& last_event_id)>;

// A file served without sign-in, as a release package is.
struct ServedFile {
    std::string bytes;
    // Without a length the body goes chunked.
    bool content_length = true;
    // Closes the connection after this many bytes, with the full length announced.
    std::optional<std::size_t> cut_after {};
};

struct CapturedRequest {
    std::string method;
    std::string path; // as sent, percent escapes kept, without the query
    std::string query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::chrono::steady_clock::time_point at {}; // when it arrived

    std::string header(std::string const& name) const;
    bool has_header(std::string const& name) const;
};

class FakeApi;

// Routes kept in files of their own and served by the fake beside its built-in ones.
class FakeRoutes {
public:
    virtual ~FakeRoutes() = default;
    // A request without a valid sign-in (test controls); none lets the fake answer as usual.
    virtual std::optional<ScriptedAnswer> answer_public(CapturedRequest const&) { return std::nullopt; }
    // A signed-in request of `account_id`; none lets the fake answer as usual. May block while the fake runs.
    virtual std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) = 0;
};

struct FakeAccount {
    std::string id;
    std::string email;
    std::string password;
    std::string role = "artist";
};

// A loopback web API for tests and for people: issues unsigned tokens with a chosen expiry, checks bearer
// tokens, rotates refresh tokens, records every request and answers from per-route scripts.
// Thread-safe. Binds 127.0.0.1 only.
class FakeApi {
public:
    FakeApi();
    ~FakeApi();
    FakeApi(FakeApi const&) = delete;
    FakeApi& operator=(FakeApi const&) = delete;

    // Starts listening (0 picks a free port) and answers the port, or -1.
    int start(int port = 0);
    void stop();
    int port() const { return m_port; }
    std::string base_url() const;

    // Tokens.
    void set_access_lifetime(std::chrono::seconds lifetime);
    static std::string make_token(nlohmann::json const& payload);
    // Issues a pair for an account as a login would; the refresh token is valid once.
    std::pair<std::string, std::string> issue_pair(std::string const& account_id);
    void revoke_access_tokens();

    // Accounts; "a@b.c" with the password "pw" exists from the start.
    void add_account(FakeAccount account);

    // Queues an answer for "METHOD /path" (the path as sent, without the query); answers are used in order.
    void script(std::string const& route, ScriptedAnswer answer);
    // Queues the body of the next run-event stream; without one the default events are sent.
    void push_stream(std::vector<SsePiece> pieces);
    // Asked first for every run-event stream; the queued streams serve the runs it answers none for.
    void set_stream_source(StreamSource source);
    // The bytes of every preview; with `content_length` false they go chunked, without a length.
    void set_preview(std::string bytes, bool content_length = true);
    // Serves `file` at "GET <path>".
    void serve_file(std::string const& path, ServedFile file);
    // Devices the listing answers for an account, besides the ones registered here.
    void forget_devices();

    // Serves more routes; scripted answers still come first.
    void add_routes(std::shared_ptr<FakeRoutes> routes);
    // Whether `credential` is what this fake issued for the account's device `device_id`.
    bool device_credential_matches(std::string const& account_id, std::string const& device_id, std::string const& credential) const;
    bool is_stopping() const;

    std::vector<CapturedRequest> requests() const;
    std::size_t count(std::string const& method, std::string const& path) const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port { -1 };
};

// The current time as the service writes it: "2026-01-31T12:00:00Z".
std::string iso_now();

// Accepts connections and never answers: for time-out tests.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    int port() const { return m_port; }
    std::string base_url() const;
    // Connections taken so far: a request is under way once its connection is.
    int accepted() const { return m_accepted; }

private:
    int m_fd { -1 };
    int m_port { -1 };
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_accepted { 0 };
    std::thread m_thread;
};

// Answers every connection with fixed bytes once the request's head has arrived, then closes it: an empty or
// non-HTTP reply.
class RawReplyListener {
public:
    explicit RawReplyListener(std::string reply);
    ~RawReplyListener();
    std::string base_url() const;

private:
    std::string m_reply;
    int m_fd { -1 };
    int m_port { -1 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// A port on which nothing listens.
int closed_port();

}
