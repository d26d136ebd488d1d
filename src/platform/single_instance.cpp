#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/instance_hand_over.hpp"
#include "platform/instance_lock.hpp"
#include "platform/instance_token.hpp"
#include "platform/instance_wire.hpp"
#include "platform/unique_fd.hpp"
#include "platform/xdg_paths.hpp"

// The primary's side (its lock, socket, token and listening thread) and the decision a start takes: run as the
// primary, hand over, or end. The messages are in instance_wire, the start's side of a hand-over in
// instance_hand_over, the token file and the data folder's lock in files of their own.

namespace quorvel::platform {

using namespace instance;

namespace {

constexpr char const* LOCK_NAME = "instance.lock";
constexpr char const* SOCKET_NAME = "instance.sock";
// The primary's limit for one connection's whole request; a start's own is what is left of HAND_OVER_LIMIT_MS.
constexpr auto CONNECTION_LIMIT = std::chrono::seconds(2);
// After the proof, the start's go may come until its own hand-over limit has passed, whatever its pace.
constexpr auto CONFIRM_LIMIT = std::chrono::milliseconds(HAND_OVER_LIMIT_MS);
// Connections the primary serves at once; when more come, the oldest is dropped.
constexpr std::size_t MAX_CONNECTIONS = 16;
// How often the primary makes sure its lock and token files are still in place.
constexpr auto IN_PLACE_CHECK_INTERVAL = std::chrono::seconds(1);

std::expected<void, std::string> ensure_private_folder(std::filesystem::path const& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), errno_text()));
    struct stat info { };
    // lstat: a link planted by someone else must not redirect our socket.
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected(fmt::format("cannot inspect {}: {}", folder.string(), errno_text()));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected(fmt::format("cannot close {} to other users: {}", folder.string(), errno_text()));
    return {};
}

// A short name for a data folder, the same whichever way its path is written.
std::string data_folder_key(std::filesystem::path const& data)
{
    std::error_code error;
    auto folder = std::filesystem::weakly_canonical(data, error);
    if (error)
        folder = data.lexically_normal();
    // FNV-1a keeps the name short whatever the folder's length.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : folder.native())
        hash = (hash ^ c) * 0x100000001b3ull;
    return fmt::format("{:016x}", hash);
}

// Where the data folder's lock is taken when its own file system refuses locks: a folder of this computer's instance
// folder (the runtime folder, normally a local tmpfs), named after the data folder.
std::expected<DataLock, std::string> open_local_data_lock(
    std::filesystem::path const& instance_folder, std::filesystem::path const& data)
{
    auto folder = instance_folder / fmt::format("data-lock.{}", data_folder_key(data));
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected(made.error());
    auto opened = open_data_folder(folder);
    if (!opened)
        return std::unexpected(opened.error());
    if (!*opened)
        return std::unexpected(fmt::format("cannot create {}", folder.string()));
    return std::move(*opened);
}

std::optional<SocketAddress> user_guard_address(std::string_view app_id, EnvironmentLookup const& environment)
{
    auto name = user_wide_name(app_id, environment);
    if (!name)
        return std::nullopt;
    return abstract_address(*name);
}

}

std::optional<std::string> user_wide_name(std::string_view app_id, EnvironmentLookup const& environment)
{
    auto data = app_data_dir(environment);
    if (!data)
        return std::nullopt;
    return fmt::format("{}.instance.{}.{}", app_id.substr(0, 64), ::getuid(), data_folder_key(*data));
}

std::expected<std::filesystem::path, std::string> instance_folder(
    std::string_view app_id, EnvironmentLookup const& environment)
{
    if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        auto folder = std::filesystem::path(*runtime) / std::string(app_id);
        if (auto made = ensure_private_folder(folder))
            return folder;
    }
    // Not a fixed name in a shared folder such as /tmp: another local user could create it first and so keep
    // the application from starting. The user's own state folder is theirs alone.
    auto state = state_home(environment);
    if (!state)
        return std::unexpected(std::move(state.error()));
    auto parent = *state / std::string(app_id);
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", parent.string(), error.message()));
    auto folder = parent / "instance";
    if (auto made = ensure_private_folder(folder); !made)
        return std::unexpected(made.error());
    return folder;
}

struct PrimaryInstance::State {
    // The data folder's lock (none without a data folder), then the instance folder's.
    DataLock data_lock;
    UniqueFd lock;
    UniqueFd listener;
    // Listens on the user-wide name too, so a start with another runtime folder finds this instance; none when
    // another user holds that name.
    UniqueFd guard;
    UniqueFd stop;
    std::filesystem::path socket_path;
    // Proves to later starts that they reached this app's primary for their data folder.
    std::string token;
    std::filesystem::path token_path;
    // For the log: why later starts may not reach this one (empty normally).
    std::string notice;
    // Why its token could not be written at the start (empty normally): later starts cannot hand over to it.
    std::string token_problem;
    PostTask post;
    std::mutex mutex;
    // One callback and one count of early hand-overs per request, indexed by HandOverRequest.
    std::function<void()> callbacks[2];
    int pending[2] { 0, 0 };
    std::thread thread;

    void deliver(HandOverRequest request)
    {
        auto index = static_cast<std::size_t>(request);
        std::function<void()> task;
        {
            std::lock_guard guard { mutex };
            if (!callbacks[index]) {
                ++pending[index];
                return;
            }
            task = callbacks[index];
        }
        // Posted outside the lock: a post that runs the task at once may set a new callback.
        post(std::move(task));
    }

    // Puts the token file back when it is not ours (removed or replaced since it was written); the system's reason
    // when that fails. Left alone when intact: rewriting it (two fsyncs) before every answer could take seconds on a
    // busy disk.
    std::optional<std::string> token_not_in_place()
    {
        auto file = read_token_file(token_path);
        if (file && file->token == token && file->socket_path == socket_path)
            return std::nullopt;
        auto written = write_token_file(token_path, { token, socket_path });
        if (written)
            return std::nullopt;
        return written.error().reason;
    }

    // Answers one whole request line of a peer of ours: the request it proved itself for, which it carries out once
    // the start's go comes; none when the line is not a request or the primary cannot prove itself.
    std::optional<HandOverRequest> answer(int connection, std::string line, Clock::time_point deadline)
    {
        if (line.find('\n') != line.size() - 1)
            return std::nullopt;
        line.pop_back();
        // "<request> <nonce>": the nonce makes every answer new, so an answer seen once cannot be replayed.
        auto space = line.find(' ');
        if (space == std::string::npos || !is_request_nonce(std::string_view(line).substr(space + 1)))
            return std::nullopt;
        auto name = std::string_view(line).substr(0, space);
        HandOverRequest request;
        if (name == ACTIVATE_REQUEST)
            request = HandOverRequest::Activate;
        else if (name == QUICK_PANE_REQUEST)
            request = HandOverRequest::ToggleQuickPane;
        else
            return std::nullopt;
        // The start checks the answer against the token file. Without it the start can check nothing: it is told
        // why at once instead of trying until its limit.
        if (auto failure = token_not_in_place()) {
            auto const reply = fmt::format("{} {}\n", NO_TOKEN_REPLY, *failure);
            [[maybe_unused]] auto told = write_all(connection, reply, deadline);
            return std::nullopt;
        }
        if (!write_all(connection, fmt::format("{} {}\n", TAKEN_REPLY, proof_of(token, line)), deadline))
            return std::nullopt;
        return request;
    }

    // Puts back what later starts rely on when it was removed or replaced: the data folder's lock file, locked by
    // this instance, and the token file. A lock file a start made in the meantime is held by that start until it
    // has handed over to us; it is taken at a later check.
    void keep_in_place() noexcept
    {
        try {
            if (data_lock && !names_file(data_lock, data_lock.file.get())) {
                if (auto opened = open_lock_file(data_lock, Clock::now()); opened
                    && ::flock(opened->get(), LOCK_EX | LOCK_NB) == 0 && names_file(data_lock, opened->get()))
                    data_lock.file = std::move(*opened);
            }
            if (listener) {
                auto file = read_token_file(token_path);
                if (!file || file->token != token || file->socket_path != socket_path) {
                    [[maybe_unused]] auto restored = write_token_file(token_path, { token, socket_path });
                }
            }
        } catch (...) {
            // Tried again at the next check.
        }
    }

    struct Connection {
        UniqueFd fd;
        std::string received;
        Clock::time_point deadline;
        // Answered with the proof: the request carried out when the start's go comes.
        std::optional<HandOverRequest> proven {};
    };

    // Takes a waiting connection: a peer of another user is dropped unanswered; when too many are open, the oldest
    // goes, so slow peers never keep a start from being answered.
    void accept_from(int listening, std::vector<Connection>& connections)
    {
        UniqueFd connection { ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) };
        if (!connection)
            return;
        auto uid = peer_uid(connection.get());
        if (!uid || *uid != ::getuid())
            return;
        if (connections.size() >= MAX_CONNECTIONS)
            connections.erase(connections.begin());
        connections.push_back({ std::move(connection), {}, Clock::now() + CONNECTION_LIMIT });
    }

    // Reads what `connection` sent; true once it is done with (answered, dropped or closed).
    bool serve(Connection& connection)
    {
        char buffer[64];
        while (true) {
            auto count = ::recv(connection.fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return false;
            if (count <= 0)
                return true;
            connection.received.append(buffer, static_cast<std::size_t>(count));
            if (connection.received.find('\n') == std::string::npos) {
                if (connection.received.size() >= MAX_LINE)
                    return true;
                continue;
            }
            if (connection.proven) {
                // Exactly the go, nothing else: the start checked the proof.
                if (connection.received == GO_LINE)
                    deliver(*connection.proven);
                return true;
            }
            auto request = std::exchange(connection.received, {});
            connection.proven = answer(connection.fd.get(), std::move(request), connection.deadline);
            if (!connection.proven)
                return true;
            connection.deadline = Clock::now() + CONFIRM_LIMIT;
        }
    }

    // Serves every connection at once, each within its own limits (CONNECTION_LIMIT for the request, CONFIRM_LIMIT
    // for the go), on this thread alone: the GTK thread only ever gets the posted callbacks.
    void listen_loop() noexcept
    {
        std::vector<Connection> connections;
        auto next_check = Clock::now() + IN_PLACE_CHECK_INTERVAL;
        std::vector<pollfd> watched;
        while (true) {
            // A descriptor of -1 (no listener, no user-wide name) is passed over by poll.
            watched.assign({ { stop.get(), POLLIN, 0 }, { listener.get(), POLLIN, 0 }, { guard.get(), POLLIN, 0 } });
            auto wake = next_check;
            for (auto const& connection : connections) {
                watched.push_back({ connection.fd.get(), POLLIN, 0 });
                wake = std::min(wake, connection.deadline);
            }
            if (::poll(watched.data(), watched.size(), milliseconds_until(wake)) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[0].revents != 0)
                return;
            try {
                auto const now = Clock::now();
                std::vector<Connection> open;
                for (std::size_t i = 0; i < connections.size(); ++i) {
                    bool done = watched[3 + i].revents != 0 && serve(connections[i]);
                    if (!done && now < connections[i].deadline)
                        open.push_back(std::move(connections[i]));
                }
                connections = std::move(open);
                for (std::size_t i = 1; i < 3; ++i)
                    if (watched[i].revents != 0)
                        accept_from(watched[i].fd, connections);
                if (now >= next_check) {
                    keep_in_place();
                    next_check = Clock::now() + IN_PLACE_CHECK_INTERVAL;
                }
            } catch (...) {
                // A failed hand-over only loses that one activation.
                connections.clear();
            }
        }
    }
};

PrimaryInstance::PrimaryInstance(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

PrimaryInstance::~PrimaryInstance()
{
    if (m_state->stop) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_state->stop.get(), &one, sizeof(one));
    }
    if (m_state->thread.joinable())
        m_state->thread.join();
    // Removed while the lock is still ours, so a newer primary's socket or token is never deleted.
    if (m_state->listener) {
        ::unlink(m_state->socket_path.c_str());
        if (auto file = read_token_file(m_state->token_path); file && file->token == m_state->token)
            ::unlink(m_state->token_path.c_str());
    }
}

namespace {

void set_callback(PrimaryInstance::State& state, HandOverRequest request, std::function<void()> callback)
{
    auto index = static_cast<std::size_t>(request);
    int pending = 0;
    {
        std::lock_guard guard { state.mutex };
        state.callbacks[index] = callback;
        if (callback)
            pending = std::exchange(state.pending[index], 0);
    }
    for (; pending > 0; --pending)
        state.post(callback);
}

}

void PrimaryInstance::on_second_instance(std::function<void()> callback)
{
    set_callback(*m_state, HandOverRequest::Activate, std::move(callback));
}

void PrimaryInstance::on_quick_pane(std::function<void()> callback)
{
    set_callback(*m_state, HandOverRequest::ToggleQuickPane, std::move(callback));
}

std::filesystem::path const& PrimaryInstance::socket_path() const
{
    return m_state->socket_path;
}

std::string const& PrimaryInstance::notice() const
{
    return m_state->notice;
}

std::string const& PrimaryInstance::token_problem() const
{
    return m_state->token_problem;
}

namespace {

std::expected<std::unique_ptr<PrimaryInstance::State>, std::string> listen_as_primary(
    DataLock data_lock, UniqueFd lock, UniqueFd guard, Rendezvous const& rendezvous, PostTask post)
{
    auto const& socket_path = rendezvous.socket_path;
    auto address = path_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    // The lock is ours, so any socket left here belongs to an instance that died.
    ::unlink(socket_path.c_str());
    UniqueFd listener { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
    if (!listener)
        return std::unexpected(fmt::format("cannot create a socket: {}", errno_text()));
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&address->address), address->length) != 0
        || ::listen(listener.get(), 8) != 0)
        return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text()));
    UniqueFd stop { ::eventfd(0, EFD_CLOEXEC) };
    if (!stop)
        return std::unexpected(fmt::format("cannot create an event descriptor: {}", errno_text()));
    auto state = std::make_unique<PrimaryInstance::State>();
    state->token = random_hex(TOKEN_BYTES);
    state->token_path = rendezvous.token_path;
    // Written before any hand-over is answered (they wait in the backlog until the thread starts), so a later
    // start that got an answer always finds the token that made it.
    if (auto written = write_token_file(state->token_path, { state->token, socket_path }); !written) {
        state->notice = fmt::format("later starts cannot hand over to this one: {}", written.error().message);
        state->token_problem = written.error().message;
    }
    state->data_lock = std::move(data_lock);
    state->lock = std::move(lock);
    state->listener = std::move(listener);
    state->guard = std::move(guard);
    state->stop = std::move(stop);
    state->socket_path = socket_path;
    state->post = std::move(post);
    return state;
}

// A primary nobody can hand over to: this start found no primary it could trust, and another process holds the
// lock or the name, so it runs on its own rather than end without a window. It still holds the data folder's
// lock (when there is a data folder), so it is the only one on that folder.
std::unique_ptr<PrimaryInstance::State> lone_primary(DataLock data_lock, PostTask post, std::string reason)
{
    auto state = std::make_unique<PrimaryInstance::State>();
    // Its thread only keeps the data folder's lock file in place.
    state->stop = UniqueFd { ::eventfd(0, EFD_CLOEXEC) };
    state->data_lock = std::move(data_lock);
    state->post = std::move(post);
    state->notice = std::move(reason);
    return state;
}

// Whether this user's app already runs (the user-wide name is bound by a process of ours).
enum class GuardHolder {
    Nobody,
    Us,
    AnotherUser,
};

// Binds the user-wide name: the primary holds it for its whole life. When it is taken, says by whom: another
// start of ours, or another user squatting it (then the folder's lock alone decides, as it would without it).
std::expected<UniqueFd, GuardHolder> bind_guard(SocketAddress const& guard)
{
    // A primary listens right after it binds; a name that stays bound without listening is nobody we can
    // reach, so it is treated like another user's.
    for (int attempt = 0; attempt < 10; ++attempt) {
        UniqueFd listener { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
        if (!listener)
            return std::unexpected(GuardHolder::Nobody);
        if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&guard.address), guard.length) == 0) {
            if (::listen(listener.get(), 8) != 0)
                return std::unexpected(GuardHolder::Nobody);
            return listener;
        }
        if (errno != EADDRINUSE)
            return std::unexpected(GuardHolder::Nobody);
        // Non-blocking: a holder that never accepts must not hold this start.
        UniqueFd probe { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
        if (!probe)
            return std::unexpected(GuardHolder::Nobody);
        if (::connect(probe.get(), reinterpret_cast<sockaddr const*>(&guard.address), guard.length) == 0) {
            auto uid = peer_uid(probe.get());
            return std::unexpected(uid && *uid == ::getuid() ? GuardHolder::Us : GuardHolder::AnotherUser);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::unexpected(GuardHolder::AnotherUser);
}

Instance handed_over() { return Instance { SecondaryInstance { true, {} } }; }

}

std::expected<Instance, std::string> SingleInstance::acquire(
    std::string_view app_id, PostTask post, EnvironmentLookup const& environment, HandOverRequest request)
{
    using Outcome = HandOverAttempt::Outcome;
    // Set when the data folder's file system refuses locks and this computer's lock stands in for its own.
    std::string lock_notice;
    auto primary_instance = [&lock_notice](std::unique_ptr<PrimaryInstance::State> state) {
        if (!lock_notice.empty())
            state->notice = state->notice.empty() ? lock_notice : lock_notice + "; " + state->notice;
        std::shared_ptr<PrimaryInstance::State> shared = std::move(state);
        if (shared->stop && (shared->listener || shared->data_lock))
            shared->thread = std::thread([raw = shared.get()] { raw->listen_loop(); });
        return Instance { std::unique_ptr<PrimaryInstance>(new PrimaryInstance(std::move(shared))) };
    };
    auto request_name = request == HandOverRequest::ToggleQuickPane ? QUICK_PANE_REQUEST : ACTIVATE_REQUEST;
    auto folder = instance_folder(app_id, environment);
    if (!folder)
        return std::unexpected(folder.error());
    auto lock_path = *folder / LOCK_NAME;
    auto data = app_data_dir(environment);
    Rendezvous const rendezvous { *folder / SOCKET_NAME, (data ? *data : *folder) / TOKEN_NAME };
    DataLock data_lock;
    if (data) {
        auto opened = open_data_folder(*data);
        if (!opened)
            return std::unexpected(opened.error());
        data_lock = std::move(*opened);
    }
    UniqueFd lock { ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) };
    if (!lock)
        return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));

    auto const guard_address = user_guard_address(app_id, environment);
    // Why the process on the user-wide name is not trusted; then this start no longer asks it.
    std::optional<std::string> guard_refused;
    auto deadline = Clock::now() + std::chrono::milliseconds(HAND_OVER_LIMIT_MS);
    auto past_deadline = [&] { return Clock::now() >= deadline; };
    // Taken once; from then on no other start runs on this data folder.
    bool data_folder_ours = !data_lock;
    // The data folder's own refusal, once this computer's lock stands in for it.
    std::optional<DataLockFailure> refused_by_data_folder;
    auto locks_refused = [&](DataLockFailure const& failure) {
        return std::unexpected(fmt::format("{}: its file system refuses locks (on a network home, its lock service may "
                                           "be down), and no folder of this computer could be locked in its place "
                                           "({}); start again once the home's lock service runs again",
            failure.message, folder->string()));
    };
    // A primary that proved itself but could not be sent the go has not acted: this start must not end as handed
    // over (no window would come forward), nor run beside it, nor ask it again (one of an earlier release acted on
    // the request alone).
    auto go_not_sent = [&](HandOverAttempt const& attempt) {
        return std::unexpected(data ? fmt::format("another instance is running on the data folder {}, but {}; start "
                                                  "again",
                                          data->string(), attempt.why())
                                    : fmt::format("another instance is running, but {}; start again", attempt.why()));
    };
    while (true) {
        if (!data_folder_ours) {
            auto taken = take_data_lock(data_lock, deadline);
            if (!taken && taken.error().locks_refused) {
                if (refused_by_data_folder)
                    return locks_refused(*refused_by_data_folder);
                // Locking cannot work there until its lock service runs again: a lock on this computer still keeps a
                // second instance of this computer off the data folder, which is what the artist meets.
                auto local = open_local_data_lock(*folder, *data);
                if (!local)
                    return locks_refused(taken.error());
                refused_by_data_folder = taken.error();
                lock_notice = fmt::format("{}; {} is locked in its place, which keeps out other instances on this "
                                          "computer but not on another computer that shares the folder",
                    taken.error().message, local->folder_path.string());
                data_lock = std::move(*local);
                continue;
            }
            if (!taken)
                return std::unexpected(std::move(taken.error().message));
            if (*taken) {
                data_folder_ours = true;
            } else {
                // An instance runs on this data folder: it takes the request, or this start does not run at all.
                auto attempt = try_every_rendezvous(rendezvous, guard_address, deadline, request_name);
                if (attempt.outcome == Outcome::Taken)
                    return handed_over();
                if (attempt.outcome == Outcome::GoNotSent)
                    return go_not_sent(attempt);
                // Asking again cannot help until its data folder can be written.
                if (attempt.outcome == Outcome::NoToken)
                    return std::unexpected(fmt::format("another instance is running on the data folder {}, but it "
                                                       "cannot write its token file there ({}), so this start cannot "
                                                       "check it is this app's; make the data folder writable (or free "
                                                       "space on it) and start again",
                        data->string(), attempt.reason));
                if (past_deadline())
                    return std::unexpected(fmt::format("another instance is running on the data folder {}, but {}; "
                                                       "close it and start again",
                        data->string(), attempt.outcome == Outcome::Refused ? attempt.reason : "it does not answer"));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        }
        // The kernel drops the lock of a process that dies, so a crashed primary never blocks us.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            std::expected<UniqueFd, GuardHolder> guard = std::unexpected(GuardHolder::Nobody);
            if (guard_address && !guard_refused)
                guard = bind_guard(*guard_address);
            if (!guard && guard.error() == GuardHolder::Us) {
                // Our app may run with another runtime folder: hand over through the user-wide name.
                ::flock(lock.get(), LOCK_UN);
                auto attempt = try_hand_over(*guard_address, deadline, request_name, rendezvous.token_path);
                if (attempt.outcome == Outcome::Taken)
                    return handed_over();
                if (attempt.outcome == Outcome::GoNotSent)
                    return go_not_sent(attempt);
                if (attempt.outcome == Outcome::Refused || attempt.outcome == Outcome::NoToken)
                    guard_refused = attempt.why();
                else if (past_deadline())
                    guard_refused = "the process on the user-wide name did not answer in time";
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::string notice;
            if (guard_refused || (!guard && guard.error() == GuardHolder::AnotherUser)) {
                // The name is not ours to meet at: the token file says where this data folder's primary answers.
                auto file = read_token_file(rendezvous.token_path);
                if (file && file->socket_path != rendezvous.socket_path) {
                    auto attempt = try_hand_over(file->socket_path, deadline, request_name, rendezvous.token_path);
                    if (attempt.outcome == Outcome::Taken)
                        return handed_over();
                    if (attempt.outcome == Outcome::GoNotSent)
                        return go_not_sent(attempt);
                }
                notice = fmt::format("the user-wide name is held by a process that is not this app's running "
                                     "instance ({}); starting as the primary",
                    guard_refused ? *guard_refused : "another user");
            }
            auto state = listen_as_primary(
                std::move(data_lock), std::move(lock), guard ? std::move(*guard) : UniqueFd {}, rendezvous, post);
            if (!state)
                return std::unexpected(state.error());
            if (!notice.empty())
                (*state)->notice = (*state)->notice.empty() ? notice : notice + "; " + (*state)->notice;
            return primary_instance(std::move(*state));
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
        // Asked everywhere the data folder's primary may answer, not only here: while this start holds the data
        // folder's lock, a primary whose lock file was replaced may still run, and takes back its file within a second.
        auto attempt = try_every_rendezvous(
            rendezvous, guard_refused ? std::nullopt : guard_address, deadline, request_name);
        if (attempt.outcome == Outcome::Taken)
            return handed_over();
        if (attempt.outcome == Outcome::GoNotSent)
            return go_not_sent(attempt);
        // Never end without a window that came forward: an instance that cannot be trusted is not handed to.
        if (attempt.outcome == Outcome::Refused || attempt.outcome == Outcome::NoToken)
            return primary_instance(lone_primary(std::move(data_lock), std::move(post),
                fmt::format(
                    "{} holds the instance lock but {}; starting on its own", lock_path.string(), attempt.why())));
        if (past_deadline())
            return primary_instance(lone_primary(std::move(data_lock), std::move(post),
                fmt::format("{} is held but nobody answers on {}; starting on its own", lock_path.string(),
                    rendezvous.socket_path.string())));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
