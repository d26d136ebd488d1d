// The network loop under load: a local command's answer time while requests and streams hang, the
// calling thread's share of an async call with a 20 MiB argument, and api_request throughput against the
// local fake web API next to curl's own --parallel against the same fake; then, against a local server that
// answers at once, the client's own time per request and per MiB of answer next to curl's. Then the threads the
// process uses while supervised helpers (the fake helper program) run. Then the threads that wait: file commands
// while bus calls hang, the loop of the thread that runs synchronous commands while a file manager never answers
// (needs a session bus: run under dbus-run-session with tests/fixtures/dbus/private-session.conf), and other
// commands while workspace saves wait on a slow disk (this program's own fsync, which can be made slow).
//
//   quorvel_network_bench [path to curl]

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fstream>

#include <dlfcn.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "answer_latch.hpp"
#include "app/headless_app.hpp"
#include "services/state/invoke.hpp"
#include "services/state/quorvel.hpp"
#include "fakes/fake_api.hpp"
#include "fakes/fake_file_manager.hpp"
#include "support/fake_clipboard.hpp"
#include "support/gate.hpp"
#include "support/slow_jpeg.hpp"
#include "services/executor/manager.hpp"
#include "quorvel/auth/credential_store.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/notifications/notification_service.hpp"
#include "quorvel/http/http_client.hpp"

namespace {

// Milliseconds each fsync of this program takes on top of its own time while set: a slow disk.
std::atomic<int> g_fsync_delay_ms { 0 };

}

extern "C" int fsync(int fd)
{
    if (int delay = g_fsync_delay_ms.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    static auto const real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;
constexpr char const* RUN = "0f8fad5b-d9cb-469f-a165-70867728950e";

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    return values[values.size() / 2];
}

struct App {
    std::shared_ptr<HeadlessApp> handle;
    std::shared_ptr<Quorvel> state;
};

App make_app(std::string const& api_url, std::string const& folder,
    std::shared_ptr<NotificationService> notifications = nullptr, std::shared_ptr<CredentialStore> credentials = nullptr,
    std::shared_ptr<platform::ClipboardReader> clipboard = nullptr)
{
    setenv("QUORVEL_API_URL", api_url.c_str(), 1);
    auto data = std::filesystem::temp_directory_path() / folder;
    std::filesystem::remove_all(data);
    // Opening succeeds without starting anything; the log folder is the app's own.
    auto handle = std::make_shared<HeadlessApp>(HeadlessApp::Hooks {
        .open = [](std::string const&) { return std::expected<void, std::string> {}; },
        .app_data_dir = data,
        .resources_dir = data / "resources",
        .log_dir = data / "logs",
        .notifications = notifications,
        .clipboard = clipboard });
    auto state = Quorvel::create(handle, QuorvelOptions { .app_data_dir = data, .resources_dir = data / "resources", .credentials = credentials });
    if (!state) {
        std::fprintf(stderr, "no app state: %s\n", state.error().message.c_str());
        std::exit(1);
    }
    handle->manage(*state);
    return { handle, *state };
}

void sign_in(App const& app, std::string const& access)
{
    auto session = app.state->api->session.lock();
    session->access = AccessToken { access, unix_now() + 3600 };
    session->account = Account { "acc-0", "a@b.c", "artist" };
}

// Fires a call and leaves its answer to a responder that nobody waits on.
void fire(App const& app, std::string command, std::string args)
{
    struct Ignore final : InvokeResponder {
        void resolve(std::string) override { }
        void reject(std::string) override { }
    };
    InvokeCall call { std::move(command), std::move(args), CallAnswer { std::make_shared<Ignore>() }, app.handle };
    invoke_handler(call);
}

// The answer's text of a call, waited for.
std::string answer_of(App const& app, std::string const& command, std::string const& args)
{
    bench::AnswerLatch latch;
    InvokeCall call { command, args, CallAnswer { std::make_shared<bench::BorrowedLatch>(latch) }, app.handle };
    invoke_handler(call);
    return latch.wait();
}

double timed_call(App const& app, std::string const& command, std::string const& args)
{
    bench::AnswerLatch latch;
    auto start = Clock::now();
    InvokeCall call { command, args, CallAnswer { std::make_shared<bench::BorrowedLatch>(latch) }, app.handle };
    invoke_handler(call);
    latch.wait();
    return ms_since(start);
}

void starvation()
{
    fakes::SilentListener silent;
    auto app = make_app(silent.base_url(), "quorvel-network-bench-silent");
    sign_in(app, "token");
    for (int i = 0; i < 64; ++i)
        fire(app, "api_request", R"({"method":"GET","path":"/v1/things"})");
    for (int i = 0; i < 16; ++i)
        fire(app, "api_stream_run_events",
            fmt::format(R"({{"streamId":"s{}","runId":"{}","lastEventId":null,"channel":"__CHANNEL__:{}"}})", i, RUN, i + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<double> list_ms;
    for (int i = 0; i < 50; ++i)
        list_ms.push_back(timed_call(app, "workspace_list", "{}"));
    fmt::print("starvation: 64 hanging requests + 16 hanging streams: workspace_list median {:.3f} ms, max {:.3f} ms\n",
        median(list_ms), *std::ranges::max_element(list_ms));

    // No refresh token is stored, so sign-out sends no request: this is its local work (the session cleared)
    // while the runtime carries the hanging load.
    auto logout_ms = timed_call(app, "auth_logout", "{}");
    fmt::print("starvation: auth_logout {:.0f} ms (no refresh token stored, so no sign-out request)\n", logout_ms);
    cancel_all_transfers();
}

struct HangingNotifications final : NotificationService {
    explicit HangingNotifications(Gate& gate)
        : gate(gate)
    {
    }
    std::expected<void, std::string> show(Notification const&) override
    {
        gate.pass();
        return {};
    }
    Gate& gate;
};

struct HangingKeyring final : CredentialStore {
    explicit HangingKeyring(Gate& gate)
        : gate(gate)
    {
    }
    Result<std::optional<std::string>> get(std::string const&) override
    {
        gate.pass();
        return std::optional<std::string> {};
    }
    Result<void> set(std::string const&, std::string const&) override
    {
        gate.pass();
        return {};
    }
    Result<void> remove(std::string const&) override
    {
        gate.pass();
        return {};
    }
    Gate& gate;
};

// A signed-in account with a project folder holding a file and an attachment: the arguments of an artifact_read
// and an attachment_open of them.
struct FileCalls {
    std::string read;
    std::string open;
};

FileCalls prepare_file_calls(App const& app, std::string const& folder)
{
    sign_in(app, "token");
    auto project = std::filesystem::temp_directory_path() / folder / "project";
    std::filesystem::create_directories(project);
    std::ofstream { project / "render.png" } << std::string(64 * 1024, 'p');
    app.state->workspace_store.lock()->workspaces.push_back(
        Workspace { .id = "w1", .path = project.string(), .name = "Project", .user_id = "acc-0", .last_used_at = 1, .approval_policy = ApprovalPolicy::Ask, .scripts = true });
    auto imported = nlohmann::json::parse(answer_of(app, "attachment_import_bytes",
        R"({"workspaceId":"w1","sessionId":"s","name":"a.png","dataBase64":"iVBORw0KGgo="})"));
    return { nlohmann::json { { "target", (project / "render.png").string() } }.dump(),
        nlohmann::json { { "workspaceId", "w1" }, { "id", imported.value("id", "") } }.dump() };
}

struct Figures {
    double median;
    double max;
};

Figures measure(App const& app, std::string const& command, std::string const& args, int count = 50)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i)
        ms.push_back(timed_call(app, command, args));
    return { median(ms), *std::ranges::max_element(ms) };
}

void print_row(std::string_view label, std::string_view command, Figures idle, Figures loaded)
{
    fmt::print("{}: {} idle median {:.3f} ms, max {:.3f} ms; loaded median {:.3f} ms, max {:.3f} ms\n", label, command,
        idle.median, idle.max, loaded.median, loaded.max);
}

// Calls that wait on D-Bus run on pools of their own (notifications on the bus pool, the keyring on the
// credential pool): neither the async runtime's threads nor the blocking pool's file work wait behind them.
void starvation_on_the_bus()
{
    constexpr int HANGING = 16;
    Gate gate;
    fakes::SilentListener silent;
    auto app = make_app(silent.base_url(), "quorvel-network-bench-bus", std::make_shared<HangingNotifications>(gate),
        std::make_shared<HangingKeyring>(gate));
    auto files = prepare_file_calls(app, "quorvel-network-bench-bus");
    auto idle_read = measure(app, "artifact_read", files.read);
    auto idle_open = measure(app, "attachment_open", files.open);
    for (int i = 0; i < HANGING; ++i) {
        fire(app, "send_native_notification", R"({"title":"Run finished","body":null})");
        fire(app, "auth_restore", "{}");
    }
    // As many as the bus and credential pools hold at once (4 + 2); the rest queue behind them.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (gate.waiting() < 6 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int const held = gate.waiting();

    auto list = measure(app, "workspace_list", "{}");
    auto read = measure(app, "artifact_read", files.read);
    auto open = measure(app, "attachment_open", files.open);
    fmt::print("starvation: {} hanging notifications + {} hanging keyring reads ({} held in the calls at once): "
               "workspace_list median {:.3f} ms, max {:.3f} ms\n",
        HANGING, HANGING, held, list.median, list.max);
    print_row("starvation on the bus", "artifact_read", idle_read, read);
    print_row("starvation on the bus", "attachment_open", idle_open, open);
    std::fflush(stdout);
    gate.release();
}

// The thread that runs synchronous commands (the GTK thread in the app; a GLib main loop here, ticking every
// millisecond) while app_reveal asks a file manager that never answers: the command's time, and the longest gap
// between two ticks of the loop while the call hangs.
void reveal_against_a_silent_file_manager()
{
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        fmt::print("reveal: skipped (no session bus; run under dbus-run-session)\n");
        return;
    }
    std::string problem;
    auto file_manager = quorvel::testing::FakeFileManager::start(problem);
    if (!file_manager) {
        fmt::print("reveal: skipped ({})\n", problem);
        return;
    }
    file_manager->hang();
    fakes::SilentListener silent;
    auto app = make_app(silent.base_url(), "quorvel-network-bench-reveal");
    auto program = std::filesystem::temp_directory_path() / "quorvel-network-bench-reveal" / "apps" / "blender";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream { program } << "#!/bin/sh\n";
    HelperApp blender;
    blender.id = "blender";
    blender.name = "Blender";
    AppInstall install;
    install.executable = program.string();
    install.location = program.string();
    install.source = "path";
    blender.installs.push_back(install);
    AppsReport scan;
    scan.apps.push_back(blender);
    *app.state->last_scan.lock() = scan;
    std::string const args = nlohmann::json { { "location", program.string() } }.dump();

    struct Loop {
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        Clock::time_point last = Clock::now();
        double longest_gap_ms = 0;
        std::vector<double> command_ms;
        std::string answer;
        App const* app;
        std::string const* args;
    } state { .app = &app, .args = &args };
    g_timeout_add(1, [](gpointer data) -> gboolean {
        auto* loop = static_cast<Loop*>(data);
        loop->longest_gap_ms = std::max(loop->longest_gap_ms, ms_since(loop->last));
        loop->last = Clock::now();
        return G_SOURCE_CONTINUE;
    }, &state);
    // Ten reveals, 100 ms apart, each a call the file manager holds.
    g_timeout_add(100, [](gpointer data) -> gboolean {
        auto* loop = static_cast<Loop*>(data);
        auto start = Clock::now();
        loop->answer = answer_of(*loop->app, "app_reveal", *loop->args);
        loop->command_ms.push_back(ms_since(start));
        return loop->command_ms.size() < 10 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, &state);
    g_timeout_add(1500, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<Loop*>(data)->loop);
        return G_SOURCE_REMOVE;
    }, &state);
    state.last = Clock::now();
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
    fmt::print("reveal: app_reveal against a file manager that never answers ({} calls held): answer {}, "
               "command median {:.3f} ms, max {:.3f} ms; the loop's longest gap {:.1f} ms\n",
        file_manager->held(), state.answer, median(state.command_ms), *std::ranges::max_element(state.command_ms),
        state.longest_gap_ms);
    std::fflush(stdout);
    // Answered with an error: the calls end and their folders would open (the opener here opens nothing).
    file_manager.reset();
}

// Workspace saves back to back while every fsync takes 200 ms more (each save syncs the file and its folder):
// reads of the store and file commands next to them.
void slow_disk()
{
    fakes::SilentListener silent;
    auto app = make_app(silent.base_url(), "quorvel-network-bench-disk");
    auto files = prepare_file_calls(app, "quorvel-network-bench-disk");
    auto idle_list = measure(app, "workspace_list", "{}");
    auto idle_read = measure(app, "artifact_read", files.read);

    g_fsync_delay_ms = 200;
    std::atomic<bool> saving { true };
    std::atomic<int> saves { 0 };
    std::thread saver([&] {
        bool allow = false;
        while (saving) {
            allow = !allow;
            answer_of(app, "workspace_set_policy", fmt::format(R"({{"id":"w1","policy":"{}"}})", allow ? "allow" : "ask"));
            ++saves;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto list = measure(app, "workspace_list", "{}");
    auto read = measure(app, "artifact_read", files.read);
    saving = false;
    saver.join();
    g_fsync_delay_ms = 0;
    fmt::print("slow disk: {} workspace saves with each fsync 200 ms slower, meanwhile:\n", saves.load());
    print_row("slow disk", "workspace_list", idle_list, list);
    print_row("slow disk", "artifact_read", idle_read, read);
}

// Eight pastes of a progressive JPEG whose last scan repeats 3,000 times (about half a minute of decoding each)
// under way at once, each in its decoding tool until a 10 s limit (the app's own is 120 s, and the tool's CPU cap
// 60 s): file commands and a workspace change next to their idle figures.
void hostile_pastes()
{
    fakes::SilentListener silent;
    auto clipboard = std::make_shared<quorvel::testing::FakeClipboard>();
    auto app = make_app(silent.base_url(), "quorvel-network-bench-paste", nullptr, nullptr, clipboard);
    auto tools = std::filesystem::temp_directory_path() / "quorvel-network-bench-paste" / "resources" / "tools";
    std::filesystem::create_directories(tools);
    std::filesystem::create_symlink(QUORVEL_CLIPBOARD_IMAGE_TOOL, tools / "quorvel-clipboard-image");
    app.state->clipboard_image_time_limit = std::chrono::seconds(10);
    auto files = prepare_file_calls(app, "quorvel-network-bench-paste");
    constexpr int CALLS = 20;
    std::string const policy = R"({"id":"w1","policy":"allow"})";
    auto idle_setup = measure(app, "setup_status", "{}", CALLS);
    auto idle_read = measure(app, "artifact_read", files.read, CALLS);
    auto idle_policy = measure(app, "workspace_set_policy", policy, CALLS);

    clipboard->hold(std::nullopt, platform::ClipboardImageData { "image/jpeg", quorvel::testing::jpeg_with_repeated_scans(2048, 2048, 3000) });
    auto const paste = R"({"workspaceId":"w1","sessionId":"a1b2c3d4-2222-4333-8444-555555555555"})";
    std::vector<std::thread> pastes;
    for (int i = 0; i < 8; ++i)
        pastes.emplace_back([&] { answer_of(app, "attachment_paste_clipboard", paste); });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (clipboard->image_reads < 8 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto const started = Clock::now();
    auto setup = measure(app, "setup_status", "{}", CALLS);
    auto read = measure(app, "artifact_read", files.read, CALLS);
    auto changed = measure(app, "workspace_set_policy", policy, CALLS);
    auto const measured_ms = ms_since(started);
    for (auto& thread : pastes)
        thread.join();
    auto const pastes_ms = ms_since(started);
    fmt::print("hostile pastes: 8 slow JPEG pastes under way ({} read); the rows took {:.0f} ms, the pastes ended "
               "{:.0f} ms after the rows began\n", clipboard->image_reads, measured_ms, pastes_ms);
    print_row("hostile pastes", "setup_status", idle_setup, setup);
    print_row("hostile pastes", "artifact_read", idle_read, read);
    print_row("hostile pastes", "workspace_set_policy", idle_policy, changed);
    std::fflush(stdout);
}

void handover()
{
    fakes::FakeApi server;
    server.start();
    auto app = make_app(server.base_url(), "quorvel-network-bench-handover");
    // A 20 MiB argument for an async command: the calling thread only selects the command and moves the
    // text into the task, which decodes it.
    std::string data(20 * 1024 * 1024, 'A');
    std::string args = R"({"workspaceId":"w","sessionId":"s","name":"a.png","dataBase64":")" + data + "\"}";
    std::vector<double> caller_ms;
    bench::AnswerLatch latch;
    for (int i = 0; i < 20; ++i) {
        std::string text = args; // the text as the bridge reads it from the page, before the timed part
        auto start = Clock::now();
        InvokeCall call { "attachment_import_bytes", std::move(text), CallAnswer { std::make_shared<bench::BorrowedLatch>(latch) }, app.handle };
        invoke_handler(call);
        caller_ms.push_back(ms_since(start));
        latch.wait();
    }
    fmt::print("handover: 20 MiB argument, calling thread per async call: median {:.4f} ms, max {:.4f} ms\n",
        median(caller_ms), *std::ranges::max_element(caller_ms));
}

double api_request_rate(App const& app, int concurrency, int total)
{
    std::atomic<int> next { 0 };
    auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int c = 0; c < concurrency; ++c) {
        callers.emplace_back([&] {
            bench::AnswerLatch latch;
            while (next.fetch_add(1) < total) {
                InvokeCall call { "api_request", R"({"method":"GET","path":"/account"})",
                    CallAnswer { std::make_shared<bench::BorrowedLatch>(latch) }, app.handle };
                invoke_handler(call);
                latch.wait();
            }
        });
    }
    for (auto& caller : callers)
        caller.join();
    return total / (ms_since(start) / 1000.0);
}

double curl_rate(std::string const& curl, std::string const& url, std::string const& token, int concurrency, int total)
{
    auto config = std::filesystem::temp_directory_path() / "quorvel-network-bench-curl.txt";
    {
        std::FILE* file = std::fopen(config.c_str(), "w");
        for (int i = 0; i < total; ++i)
            std::fprintf(file, "url = \"%s\"\noutput = \"/dev/null\"\n", url.c_str());
        std::fclose(file);
    }
    auto command = fmt::format("{} -s {} --parallel-max {} -H 'Authorization: Bearer {}' -H 'Accept: application/json' -K {}",
        curl, concurrency > 1 ? "--parallel --parallel-immediate" : "", concurrency, token, config.string());
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "curl failed\n");
    return total / (ms_since(start) / 1000.0);
}

void throughput(std::string const& curl)
{
    fakes::FakeApi server;
    server.start();
    auto app = make_app(server.base_url(), "quorvel-network-bench-throughput");
    auto [access, refresh] = server.issue_pair("acc-0");
    sign_in(app, access);
    for (int concurrency : { 1, 64 }) {
        int total = concurrency == 1 ? 2000 : 6000;
        api_request_rate(app, concurrency, 200); // warm-up: connections, code paths
        auto ours = api_request_rate(app, concurrency, total);
        auto theirs = curl_rate(curl, server.base_url() + "/account", access, concurrency, total);
        fmt::print("throughput at {:>2} concurrent: api_request {:.0f}/s, curl --parallel {:.0f}/s, ratio {:.2f}\n",
            concurrency, ours, theirs, ours / theirs);
    }
}

// An HTTP/1.1 server on the loopback that answers every request at once, keeping connections open: a path
// ending in "/big" gets a JSON text of BIG_BYTES, anything else a small account. One thread per connection.
class InstantServer {
public:
    static constexpr std::size_t BIG_BYTES = 4 * 1024 * 1024;

    InstantServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 128);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_small = answer(R"({"id":"acc-0","email":"a@b.c","role":"artist"})");
        m_big = answer("\"" + std::string(BIG_BYTES - 2, 'a') + "\"");
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd entry { m_fd, POLLIN, 0 };
                if (::poll(&entry, 1, 20) <= 0)
                    continue;
                int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    continue;
                int on = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                std::thread([this, client] { serve(client); }).detach();
            }
        });
    }
    ~InstantServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    static std::string answer(std::string const& body)
    {
        return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
            body.size(), body);
    }

    void serve(int client) const
    {
        std::string pending;
        char buffer[8192];
        for (;;) {
            auto end = pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                auto got = ::read(client, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                pending.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            auto line = pending.substr(0, pending.find("\r\n"));
            pending.erase(0, end + 4);
            auto const& reply = line.find("/big ") != std::string::npos ? m_big : m_small;
            for (std::size_t sent = 0; sent < reply.size();) {
                auto wrote = ::write(client, reply.data() + sent, reply.size() - sent);
                if (wrote <= 0) {
                    ::close(client);
                    return;
                }
                sent += static_cast<std::size_t>(wrote);
            }
        }
        ::close(client);
    }

    int m_fd { -1 };
    int m_port { -1 };
    std::string m_small;
    std::string m_big;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// The client's own cost, one request in flight: milliseconds per request with a small answer, and per MiB of a
// 4 MiB answer (the time of such a request over its size), for api_request and for curl fetching the same.
void instant_server(std::string const& curl)
{
    InstantServer server;
    auto app = make_app(server.base_url(), "quorvel-network-bench-instant");
    sign_in(app, "token");
    auto ours_ms = [&](std::string const& path, int total) {
        for (int i = 0; i < std::max(5, total / 10); ++i) // warm-up: the connection, code paths
            timed_call(app, "api_request", fmt::format(R"({{"method":"GET","path":"{}"}})", path));
        auto start = Clock::now();
        for (int i = 0; i < total; ++i)
            timed_call(app, "api_request", fmt::format(R"({{"method":"GET","path":"{}"}})", path));
        return ms_since(start) / total;
    };
    auto curl_ms = [&](std::string const& path, int total) { return 1000.0 / curl_rate(curl, server.base_url() + path, "token", 1, total); };
    constexpr int SMALL = 2000;
    constexpr int BIG = 40;
    double const mib = static_cast<double>(InstantServer::BIG_BYTES) / (1024 * 1024);
    auto small_ours = ours_ms("/account", SMALL);
    auto small_curl = curl_ms("/account", SMALL);
    auto big_ours = ours_ms("/v1/big", BIG) / mib;
    auto big_curl = curl_ms("/v1/big", BIG) / mib;
    fmt::print("instant server, 1 at a time: per request api_request {:.3f} ms, curl {:.3f} ms, ratio {:.2f}\n",
        small_ours, small_curl, small_ours / small_curl);
    fmt::print("instant server, 1 at a time: per MiB of answer api_request {:.2f} ms, curl {:.2f} ms, ratio {:.2f}\n",
        big_ours, big_curl, big_ours / big_curl);
}

int process_threads()
{
    std::ifstream status { "/proc/self/status" };
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    }
    return -1;
}

// Eight supervised helpers that connect and then idle: the process's threads before, while they run, and after.
void supervision()
{
    fakes::FakeApi server;
    server.start();
    auto app = make_app(server.base_url(), "quorvel-network-bench-supervision");
    auto [access, refresh] = server.issue_pair("acc-0");
    sign_in(app, access);
    auto resources = std::filesystem::temp_directory_path() / "quorvel-network-bench-helper";
    auto folder = resources / HELPER_FOLDER;
    std::filesystem::remove_all(resources);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(QUORVEL_FAKE_HELPER, folder / HELPER_PROGRAM);
    std::ofstream { folder / "scenario.json" } << R"({"runs":[{"steps":[{"control":["connected",[],1]}]}]})";
    auto runtime = bundled_runtime(resources);
    if (!runtime) {
        std::fprintf(stderr, "no helper: %s\n", runtime.error().message.c_str());
        return;
    }

    constexpr int HELPERS = 8;
    std::vector<std::shared_ptr<ExecutorControl>> controls;
    for (int i = 0; i < HELPERS; ++i) {
        auto control = std::make_shared<ExecutorControl>(std::make_shared<SharedSnapshot>(empty_executor_snapshot()),
            std::make_shared<HelperLog>(), std::nullopt, [](ExecutorSnapshot const&) { });
        SupervisorSettings settings;
        settings.parent_environment = [] { return EnvironmentList { { "PATH", "/usr/bin:/bin" } }; };
        control->set_settings(settings);
        controls.push_back(control);
    }
    // The fake server and the pools start their threads lazily: let them settle before counting.
    for (int i = 0; i < 20; ++i)
        timed_call(app, "api_request", R"({"method":"GET","path":"/account"})");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int const before = process_threads();
    for (int i = 0; i < HELPERS; ++i) {
        controls[i]->start(ExecutorLaunch { .api_url = server.base_url(), .user_id = "acc-0",
                               .device_id = fmt::format("d{}", i), .device_credential = "c", .workspace_id = "w",
                               .workspace_path = resources, .runtime = *runtime },
            app.state->api);
    }
    auto all_connected = [&] {
        return std::ranges::all_of(controls, [](auto const& control) {
            return control->status()->copy().state == ExecutorState::Connected;
        });
    };
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!all_connected() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int const running = all_connected() ? process_threads() : -1;
    for (auto const& control : controls)
        stop_supervisor_blocking(*control);
    int const after = process_threads();
    fmt::print("supervision: process threads before {}, with {} helpers connected {}, after stopping them {}\n",
        before, HELPERS, running, after);
}

}

int main(int argc, char** argv)
{
    std::string curl = argc > 1 ? argv[1] : "curl";
    if (argc > 2 && std::string_view(argv[2]) == "--waits") {
        // Only the rows of the threads that wait.
        starvation_on_the_bus();
        reveal_against_a_silent_file_manager();
        slow_disk();
        hostile_pastes();
        std::fflush(stdout);
        std::_Exit(0);
    }
    starvation();
    starvation_on_the_bus();
    reveal_against_a_silent_file_manager();
    slow_disk();
    hostile_pastes();
    handover();
    throughput(curl);
    instant_server(curl);
    supervision();
    std::fflush(stdout);
    // Background loops (renewal, hanging streams) never end by themselves.
    std::_Exit(0);
}
