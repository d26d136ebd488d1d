#include "fakes/fake_api.hpp"

#include <algorithm>
#include <ctime>
#include <regex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace quorvel::fakes {

namespace {

std::string base64url(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    if (bytes.size() - i == 1) {
        std::uint32_t n = std::uint8_t(bytes[i]) << 16;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        std::uint32_t n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
    }
    return out;
}

std::int64_t unix_now()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}

std::string iso_now()
{
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

std::string error_body(std::string const& message, std::string const& code)
{
    return nlohmann::json { { "error", { { "message", message }, { "code", code }, { "details", nlohmann::json::array() } } } }.dump();
}

// A 1x1 PNG.
std::string const DEFAULT_PREVIEW = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

}

std::string CapturedRequest::header(std::string const& name) const
{
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = headers.find(lower);
    return it == headers.end() ? std::string() : it->second;
}

bool CapturedRequest::has_header(std::string const& name) const
{
    std::string lower = name;
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return headers.contains(lower);
}

struct FakeApi::Impl {
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> stopping { false };

    mutable std::mutex mutex;
    std::chrono::seconds access_lifetime { 3600 };
    std::map<std::string, FakeAccount> accounts;          // by e-mail
    std::map<std::string, std::pair<std::string, std::int64_t>> access_tokens; // token -> account id, expiry
    std::map<std::string, std::string> refresh_tokens;    // token -> account id
    std::map<std::string, std::pair<std::string, std::string>> registrations; // id -> e-mail, password
    std::map<std::string, std::vector<nlohmann::json>> devices; // account id -> devices
    std::map<std::string, std::deque<ScriptedAnswer>> scripts;
    std::deque<std::vector<SsePiece>> streams;
    StreamSource stream_source;
    std::map<std::string, ServedFile> files;
    std::string preview = DEFAULT_PREVIEW;
    bool preview_length = true;
    std::vector<CapturedRequest> captured;
    std::vector<std::shared_ptr<FakeRoutes>> routes;
    FakeApi* owner = nullptr;
    std::uint64_t serial = 0;

    std::string next_id(char const* prefix) { return fmt_id(prefix, ++serial); }
    static std::string fmt_id(char const* prefix, std::uint64_t n) { return std::string(prefix) + "-" + std::to_string(n); }

    std::pair<std::string, std::string> issue(std::string const& account_id)
    {
        auto n = ++serial;
        auto expiry = unix_now() + access_lifetime.count();
        auto access = make_token({ { "sub", account_id }, { "exp", expiry }, { "n", n } });
        auto refresh = fmt_id("refresh", n);
        access_tokens[access] = { account_id, expiry };
        refresh_tokens[refresh] = account_id;
        return { access, refresh };
    }

    // The account id behind a valid, unexpired bearer token.
    std::optional<std::string> bearer(httplib::Request const& request)
    {
        auto header = request.get_header_value("Authorization");
        if (!header.starts_with("Bearer "))
            return std::nullopt;
        auto token = header.substr(7);
        auto it = access_tokens.find(token);
        if (it == access_tokens.end() || it->second.second <= unix_now())
            return std::nullopt;
        return it->second.first;
    }

    FakeAccount const* account_by_id(std::string const& id)
    {
        for (auto const& [email, account] : accounts)
            if (account.id == id)
                return &account;
        return nullptr;
    }

    void capture(httplib::Request const& request) { captured.push_back(make_captured(request)); }

    static CapturedRequest make_captured(httplib::Request const& request)
    {
        CapturedRequest captured_request;
        captured_request.method = request.method;
        auto target = request.target;
        auto question = target.find('?');
        captured_request.path = target.substr(0, question);
        if (question != std::string::npos)
            captured_request.query = target.substr(question + 1);
        for (auto const& [name, value] : request.headers) {
            std::string lower = name;
            std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
            captured_request.headers[lower] = value;
        }
        captured_request.body = request.body;
        captured_request.at = std::chrono::steady_clock::now();
        return captured_request;
    }

    static void write_answer(httplib::Response& response, ScriptedAnswer const& answer)
    {
        response.status = answer.status;
        for (auto const& [name, value] : answer.headers)
            response.set_header(name, value);
        if (!answer.cut) {
            response.set_content(answer.body, answer.content_type.c_str());
            return;
        }
        // A declared length and a provider that gives up: the head goes out, then the connection closes.
        response.set_content_provider(std::max<std::size_t>(answer.body.size(), 1), answer.content_type.c_str(),
            [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }

    // Answers from the added routes, with the lock released while they run.
    bool answer_from_routes(httplib::Request const& request, httplib::Response& response, std::unique_lock<std::mutex>& lock,
        std::optional<std::string> const& account_id)
    {
        auto list = routes;
        lock.unlock();
        auto captured_request = make_captured(request);
        for (auto const& route : list) {
            auto answer = account_id ? route->answer(*owner, captured_request, *account_id) : route->answer_public(captured_request);
            if (answer) {
                write_answer(response, *answer);
                return true;
            }
        }
        lock.lock();
        return false;
    }

    void wait(std::chrono::milliseconds delay)
    {
        auto until = std::chrono::steady_clock::now() + delay;
        while (!stopping && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(10ms, delay));
    }

    void handle(httplib::Request const& request, httplib::Response& response);
    void answer_default(httplib::Request const& request, httplib::Response& response, std::string const& path);
    void serve_stream(httplib::Response& response, std::vector<SsePiece> pieces);
    static void serve_file(httplib::Response& response, ServedFile file);
};

void FakeApi::Impl::handle(httplib::Request const& request, httplib::Response& response)
{
    std::optional<ScriptedAnswer> scripted;
    std::string path;
    {
        std::lock_guard lock { mutex };
        capture(request);
        path = captured.back().path;
        auto it = scripts.find(request.method + " " + path);
        if (it != scripts.end() && !it->second.empty()) {
            scripted = std::move(it->second.front());
            it->second.pop_front();
        }
    }
    if (scripted) {
        wait(scripted->delay);
        write_answer(response, *scripted);
        return;
    }
    answer_default(request, response, path);
}

void FakeApi::Impl::answer_default(httplib::Request const& request, httplib::Response& response, std::string const& path)
{
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto text = [&](char const* key) {
        return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    auto json = [&](int status, nlohmann::json const& value) {
        response.status = status;
        response.set_content(value.dump(), "application/json");
    };
    auto error = [&](int status, std::string const& message, std::string const& code) {
        response.status = status;
        response.set_content(error_body(message, code), "application/json");
    };
    auto const& method = request.method;
    std::unique_lock lock { mutex };

    if (method == "POST" && path == "/auth/register") {
        auto id = next_id("reg");
        registrations[id] = { text("email"), text("password") };
        return json(200, { { "registrationId", id } });
    }
    if (method == "POST" && path == "/auth/verify-email") {
        auto it = registrations.find(text("registrationId"));
        if (it == registrations.end() || text("code") != "123456")
            return error(400, "The code is not valid.", "INVALID_CODE");
        auto id = next_id("acc");
        accounts[it->second.first] = FakeAccount { id, it->second.first, it->second.second };
        registrations.erase(it);
        return json(200, nlohmann::json::object());
    }
    if (method == "POST" && path == "/auth/resend-verification") {
        if (!registrations.contains(text("registrationId")))
            return error(404, "Unknown registration.", "NOT_FOUND");
        return json(200, nlohmann::json::object());
    }
    if (method == "POST" && path == "/auth/login") {
        auto it = accounts.find(text("email"));
        if (it == accounts.end() || it->second.password != text("password"))
            return error(401, "Wrong e-mail or password.", "INVALID_CREDENTIALS");
        auto [access, refresh] = issue(it->second.id);
        return json(200, { { "accessToken", access }, { "refreshToken", refresh } });
    }
    if (method == "POST" && path == "/auth/refresh") {
        auto it = refresh_tokens.find(text("refreshToken"));
        if (it == refresh_tokens.end())
            return error(401, "The session has ended.", "UNAUTHORIZED");
        auto account_id = it->second;
        refresh_tokens.erase(it); // Rotating: each refresh token works once.
        auto [access, refresh] = issue(account_id);
        return json(200, { { "accessToken", access }, { "refreshToken", refresh } });
    }
    if (method == "POST" && path == "/auth/logout") {
        refresh_tokens.erase(text("refreshToken"));
        response.status = 204;
        return;
    }

    auto echo = [&] {
        // What the client sent, so tests can compare.
        auto question = request.target.find('?');
        return json(200, { { "method", method }, { "path", path },
                             { "query", question == std::string::npos ? "" : request.target.substr(question + 1) },
                             { "body", body.is_discarded() ? nlohmann::json(nullptr) : body } });
    };
    // The update status is asked signed out.
    if (path.starts_with("/public/") || (method == "GET" && path == "/v1/app/status"))
        return echo();
    if (auto file = files.find(path); method == "GET" && file != files.end()) {
        auto served = file->second;
        lock.unlock();
        return serve_file(response, std::move(served));
    }

    auto account_id = bearer(request);
    if (!routes.empty() && answer_from_routes(request, response, lock, account_id))
        return;
    if (!account_id)
        return error(401, "Unauthorized", "UNAUTHORIZED");

    if (method == "GET" && path == "/account") {
        auto const* account = account_by_id(*account_id);
        if (!account)
            return error(404, "No such account.", "NOT_FOUND");
        return json(200, { { "id", account->id }, { "email", account->email }, { "role", account->role } });
    }
    if (path == "/v1/devices") {
        auto& list = devices[*account_id];
        if (method == "GET")
            return json(200, list);
        if (method == "POST") {
            auto id = next_id("dev");
            // Registered computers are listed offline until a helper links them to a project folder.
            nlohmann::json device { { "id", id }, { "name", text("name") }, { "created_at", iso_now() }, { "workspace_id", nullptr } };
            list.push_back(device);
            device["credential"] = "cred-" + id;
            return json(200, device);
        }
    }
    static std::regex const EVENTS { "^/v1/runs/[^/]+/events$" };
    if (method == "GET" && std::regex_match(path, EVENTS)) {
        std::vector<SsePiece> pieces;
        std::optional<std::vector<SsePiece>> sourced;
        if (stream_source) {
            auto source = stream_source;
            auto run_id = path.substr(std::string_view("/v1/runs/").size());
            run_id.resize(run_id.size() - std::string_view("/events").size());
            lock.unlock();
            sourced = source(run_id, request.get_header_value("Last-Event-ID"));
            lock.lock();
        }
        if (sourced) {
            pieces = std::move(*sourced);
        } else if (!streams.empty()) {
            pieces = std::move(streams.front());
            streams.pop_front();
        } else {
            pieces = { { "id: 1\nevent: status\ndata: {\"state\":\"running\"}\n\n" }, { ": keep-alive\n\n" },
                { "id: 2\ndata: hello\ndata: world\n\n" } };
        }
        lock.unlock();
        return serve_stream(response, std::move(pieces));
    }
    static std::regex const PREVIEW { "^/v1/assets/[^/]+/preview$" };
    if (method == "GET" && std::regex_match(path, PREVIEW)) {
        auto bytes = preview;
        if (preview_length) {
            response.set_content(bytes, "image/png");
            return;
        }
        auto shared = std::make_shared<std::string>(std::move(bytes));
        response.set_chunked_content_provider("image/png", [shared](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= shared->size()) {
                sink.done();
                return true;
            }
            auto length = std::min<std::size_t>(65536, shared->size() - offset);
            return sink.write(shared->data() + offset, length);
        });
        return;
    }
    if (path.starts_with("/v1/"))
        return echo();
    error(404, "Not found.", "NOT_FOUND");
}

void FakeApi::Impl::serve_stream(httplib::Response& response, std::vector<SsePiece> pieces)
{
    auto shared = std::make_shared<std::vector<SsePiece>>(std::move(pieces));
    auto next = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider("text/event-stream", [this, shared, next](std::size_t, httplib::DataSink& sink) {
        if (*next >= shared->size()) {
            sink.done();
            return true;
        }
        auto const& held = (*shared)[*next];
        if (held.hold && !held.hold()) {
            // Held: a comment now and then keeps the connection alive and finds a client that has gone.
            wait(250ms);
            static constexpr std::string_view KEEP_ALIVE = ": keep-alive\n\n";
            return !stopping && sink.write(KEEP_ALIVE.data(), KEEP_ALIVE.size());
        }
        auto const& piece = (*shared)[(*next)++];
        wait(piece.delay);
        if (piece.abort || stopping)
            return false;
        if (!sink.write(piece.data.data(), piece.data.size()))
            return false;
        if (piece.on_sent)
            piece.on_sent();
        return true;
    });
}

void FakeApi::Impl::serve_file(httplib::Response& response, ServedFile file)
{
    char const* type = "application/octet-stream";
    if (file.content_length && !file.cut_after) {
        response.set_content(file.bytes, type);
        return;
    }
    auto shared = std::make_shared<ServedFile>(std::move(file));
    auto limit = std::min(shared->bytes.size(), shared->cut_after.value_or(shared->bytes.size()));
    auto write = [shared, limit](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= limit) {
            if (limit < shared->bytes.size())
                return false; // Breaks the connection mid-body.
            sink.done();
            return true;
        }
        return sink.write(shared->bytes.data() + offset, std::min<std::size_t>(16384, limit - offset));
    };
    if (shared->content_length)
        response.set_content_provider(shared->bytes.size(), type, [write](std::size_t offset, std::size_t, httplib::DataSink& sink) { return write(offset, sink); });
    else
        response.set_chunked_content_provider(type, write);
}

FakeApi::FakeApi()
    : m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    add_account(FakeAccount { "acc-0", "a@b.c", "pw" });
    m_impl->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // A loaded machine can leave the app's end of a long transfer unread for seconds (a release of hundreds of
    // megabytes from a sanitizer build): the library's 5 s would cut it, a network failure no test asked for.
    m_impl->server.set_write_timeout(120, 0);
    auto handler = [impl = m_impl.get()](httplib::Request const& request, httplib::Response& response) {
        impl->handle(request, response);
    };
    m_impl->server.Get(".*", handler);
    m_impl->server.Post(".*", handler);
    m_impl->server.Patch(".*", handler);
    m_impl->server.Delete(".*", handler);
    m_impl->server.Put(".*", handler);
}

FakeApi::~FakeApi()
{
    stop();
}

int FakeApi::start(int port)
{
    if (port == 0)
        m_port = m_impl->server.bind_to_any_port("127.0.0.1");
    else
        m_port = m_impl->server.bind_to_port("127.0.0.1", port) ? port : -1;
    if (m_port < 0)
        return -1;
    m_impl->thread = std::thread([impl = m_impl.get()] { impl->server.listen_after_bind(); });
    // stop() before the loop runs would be lost and leave the loop running forever.
    while (!m_impl->server.is_running())
        std::this_thread::sleep_for(1ms);
    return m_port;
}

void FakeApi::stop()
{
    m_impl->stopping = true;
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string FakeApi::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeApi::set_access_lifetime(std::chrono::seconds lifetime)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->access_lifetime = lifetime;
}

std::string FakeApi::make_token(nlohmann::json const& payload)
{
    return base64url(R"({"alg":"none","typ":"JWT"})") + "." + base64url(payload.dump()) + ".";
}

void FakeApi::add_routes(std::shared_ptr<FakeRoutes> routes)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->routes.push_back(std::move(routes));
}

bool FakeApi::device_credential_matches(std::string const& account_id, std::string const& device_id, std::string const& credential) const
{
    std::lock_guard lock { m_impl->mutex };
    auto it = m_impl->devices.find(account_id);
    if (it == m_impl->devices.end() || credential != "cred-" + device_id)
        return false;
    return std::ranges::any_of(it->second, [&](nlohmann::json const& device) { return device.value("id", "") == device_id; });
}

bool FakeApi::is_stopping() const
{
    return m_impl->stopping;
}

std::pair<std::string, std::string> FakeApi::issue_pair(std::string const& account_id)
{
    std::lock_guard lock { m_impl->mutex };
    return m_impl->issue(account_id);
}

void FakeApi::revoke_access_tokens()
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->access_tokens.clear();
}

void FakeApi::add_account(FakeAccount account)
{
    std::lock_guard lock { m_impl->mutex };
    auto email = account.email;
    m_impl->accounts[email] = std::move(account);
}

void FakeApi::script(std::string const& route, ScriptedAnswer answer)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->scripts[route].push_back(std::move(answer));
}

void FakeApi::push_stream(std::vector<SsePiece> pieces)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->streams.push_back(std::move(pieces));
}

void FakeApi::set_stream_source(StreamSource source)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->stream_source = std::move(source);
}

void FakeApi::set_preview(std::string bytes, bool content_length)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->preview = std::move(bytes);
    m_impl->preview_length = content_length;
}

void FakeApi::serve_file(std::string const& path, ServedFile file)
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->files[path] = std::move(file);
}

void FakeApi::forget_devices()
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->devices.clear();
}

std::vector<CapturedRequest> FakeApi::requests() const
{
    std::lock_guard lock { m_impl->mutex };
    return m_impl->captured;
}

std::size_t FakeApi::count(std::string const& method, std::string const& path) const
{
    std::lock_guard lock { m_impl->mutex };
    return std::ranges::count_if(m_impl->captured, [&](auto const& r) { return r.method == method && r.path == path; });
}

void FakeApi::clear_requests()
{
    std::lock_guard lock { m_impl->mutex };
    m_impl->captured.clear();
}

namespace {

// A listening socket on a free loopback port; `port` receives the port.
int listen_on_loopback(int& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 64);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}

SilentListener::SilentListener()
{
    m_fd = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        std::vector<int> held;
        while (!m_stop) {
            pollfd entry { m_fd, POLLIN, 0 };
            if (::poll(&entry, 1, 20) > 0) {
                int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    held.push_back(client); // Held open, never read or written.
                    ++m_accepted;
                }
            }
        }
        for (int fd : held)
            ::close(fd);
    });
}

SilentListener::~SilentListener()
{
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

std::string SilentListener::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

RawReplyListener::RawReplyListener(std::string reply)
    : m_reply(std::move(reply))
{
    m_fd = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd entry { m_fd, POLLIN, 0 };
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                pollfd readable { client, POLLIN, 0 };
                if (::poll(&readable, 1, 2000) <= 0)
                    break;
                auto count = ::recv(client, buffer, sizeof buffer, 0);
                if (count <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(count));
            }
            if (!m_reply.empty())
                (void)::send(client, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    });
}

RawReplyListener::~RawReplyListener()
{
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
}

std::string RawReplyListener::base_url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

int closed_port()
{
    // Bind, note the port, close: nothing listens there afterwards.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}
