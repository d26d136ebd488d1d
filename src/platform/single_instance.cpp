#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/xdg_paths.hpp"

namespace quorvel::platform {

namespace {

constexpr std::string_view ACTIVATE_MESSAGE = "activate\n";
constexpr std::string_view QUICK_PANE_MESSAGE = "quick-pane\n";
constexpr std::string_view TAKEN_REPLY = "ok\n";
constexpr char const* LOCK_NAME = "instance.lock";
constexpr char const* SOCKET_NAME = "instance.sock";

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    void reset()
    {
        // Linux releases the descriptor even when close() reports EINTR, so it is never retried.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd { -1 };
};

std::string errno_text()
{
    return std::strerror(errno);
}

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

std::expected<sockaddr_un, std::string> socket_address(std::filesystem::path const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    auto const& text = path.native();
    if (text.size() >= sizeof(address.sun_path))
        return std::unexpected(fmt::format("the socket path {} is too long", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A Unix socket address with its length: a path, or an abstract name (no file, gone with its process).
struct SocketAddress {
    sockaddr_un address {};
    socklen_t length {};
};

SocketAddress path_address(sockaddr_un const& address) { return { address, static_cast<socklen_t>(sizeof(address)) }; }

std::optional<SocketAddress> user_guard_address(std::string_view app_id, EnvironmentLookup const& environment)
{
    auto name = user_wide_name(app_id, environment);
    if (!name)
        return std::nullopt;
    SocketAddress guard;
    guard.address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name.
    std::memcpy(guard.address.sun_path + 1, name->data(), name->size());
    guard.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name->size());
    return guard;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads one short line (the protocol's messages are a few bytes); empty on error, timeout or end.
std::string read_line(int fd)
{
    std::string line;
    char buffer[64];
    while (line.size() < 256 && line.find('\n') == std::string::npos) {
        auto count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return {};
        line.append(buffer, static_cast<std::size_t>(count));
    }
    return line;
}

void set_timeouts(int fd, std::chrono::milliseconds limit)
{
    auto ms = std::max<long>(limit.count(), 1);
    timeval value { .tv_sec = ms / 1000, .tv_usec = (ms % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

}

std::expected<uid_t, std::string> peer_uid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::unexpected(fmt::format("cannot read the peer's credentials: {}", errno_text()));
    return credentials.uid;
}

std::optional<std::string> user_wide_name(std::string_view app_id, EnvironmentLookup const& environment)
{
    auto data = app_data_dir(environment);
    if (!data)
        return std::nullopt;
    std::error_code error;
    auto folder = std::filesystem::weakly_canonical(*data, error);
    if (error)
        folder = data->lexically_normal();
    // FNV-1a keeps the name short whatever the folder's length.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : folder.native())
        hash = (hash ^ c) * 0x100000001b3ull;
    return fmt::format("{}.instance.{}.{:016x}", app_id.substr(0, 64), ::getuid(), hash);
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
    UniqueFd lock;
    UniqueFd listener;
    // Listens on the user-wide name too, so a start with another runtime folder finds this instance; none when
    // another user holds that name.
    UniqueFd guard;
    UniqueFd stop;
    std::filesystem::path socket_path;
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

    void serve(int connection)
    {
        // Only our own user may wake us; anyone else is dropped without an answer.
        auto uid = peer_uid(connection);
        if (!uid || *uid != ::getuid())
            return;
        set_timeouts(connection, std::chrono::seconds(2));
        auto line = read_line(connection);
        HandOverRequest request;
        if (line == ACTIVATE_MESSAGE)
            request = HandOverRequest::Activate;
        else if (line == QUICK_PANE_MESSAGE)
            request = HandOverRequest::ToggleQuickPane;
        else
            return;
        if (write_all(connection, TAKEN_REPLY))
            deliver(request);
    }

    void listen_loop() noexcept
    {
        pollfd watched[3] = { { stop.get(), POLLIN, 0 }, { listener.get(), POLLIN, 0 }, { guard.get(), POLLIN, 0 } };
        nfds_t count = guard ? 3 : 2;
        while (true) {
            if (::poll(watched, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[0].revents != 0)
                return;
            for (nfds_t i = 1; i < count; ++i) {
                if (watched[i].revents == 0)
                    continue;
                UniqueFd connection { ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC) };
                if (!connection)
                    continue;
                try {
                    serve(connection.get());
                } catch (...) {
                    // A failed hand-over only loses that one activation.
                }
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
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_state->stop.get(), &one, sizeof(one));
    if (m_state->thread.joinable())
        m_state->thread.join();
    // Removed while the lock is still ours, so a newer primary's socket is never deleted.
    ::unlink(m_state->socket_path.c_str());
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

namespace {

    std::expected<std::unique_ptr<PrimaryInstance::State>, std::string> listen_as_primary(
        UniqueFd lock, UniqueFd guard, std::filesystem::path const& socket_path, PostTask post)
    {
        auto address = socket_address(socket_path);
        if (!address)
            return std::unexpected(address.error());
        // The lock is ours, so any socket left here belongs to an instance that died.
        ::unlink(socket_path.c_str());
        UniqueFd listener { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
        if (!listener)
            return std::unexpected(fmt::format("cannot create a socket: {}", errno_text()));
        if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof(*address)) != 0
            || ::listen(listener.get(), 8) != 0)
            return std::unexpected(fmt::format("cannot listen on {}: {}", socket_path.string(), errno_text()));
        UniqueFd stop { ::eventfd(0, EFD_CLOEXEC) };
        if (!stop)
            return std::unexpected(fmt::format("cannot create an event descriptor: {}", errno_text()));
        auto state = std::make_unique<PrimaryInstance::State>();
        state->lock = std::move(lock);
        state->listener = std::move(listener);
        state->guard = std::move(guard);
        state->stop = std::move(stop);
        state->socket_path = socket_path;
        state->post = std::move(post);
        return state;
}

// One attempt to hand over; nullopt when nobody listens yet (the primary may be starting).
std::optional<SecondaryInstance> try_hand_over(
    SocketAddress const& address, std::chrono::steady_clock::time_point deadline, std::string_view message)
{
    UniqueFd connection { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
    if (!connection)
        return SecondaryInstance { false, fmt::format("cannot create a socket: {}", errno_text()) };
    if (::connect(connection.get(), reinterpret_cast<sockaddr const*>(&address.address), address.length) != 0)
        return std::nullopt;
    auto uid = peer_uid(connection.get());
    if (!uid || *uid != ::getuid())
        return SecondaryInstance { false, "the running instance belongs to another user" };
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    set_timeouts(connection.get(), left);
    if (!write_all(connection.get(), message) || read_line(connection.get()) != TAKEN_REPLY)
        return SecondaryInstance { false, "the running instance did not answer" };
    return SecondaryInstance { true, {} };
}

std::optional<SecondaryInstance> try_hand_over(std::filesystem::path const& socket_path,
    std::chrono::steady_clock::time_point deadline, std::string_view message)
{
    auto address = socket_address(socket_path);
    if (!address)
        return SecondaryInstance { false, address.error() };
    return try_hand_over(path_address(*address), deadline, message);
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
        UniqueFd listener { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
        if (!listener)
            return std::unexpected(GuardHolder::Nobody);
        if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&guard.address), guard.length) == 0) {
            if (::listen(listener.get(), 8) != 0)
                return std::unexpected(GuardHolder::Nobody);
            return listener;
        }
        if (errno != EADDRINUSE)
            return std::unexpected(GuardHolder::Nobody);
        UniqueFd probe { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) };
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
}

std::expected<Instance, std::string> SingleInstance::acquire(
    std::string_view app_id, PostTask post, EnvironmentLookup const& environment, HandOverRequest request)
{
    auto message = request == HandOverRequest::ToggleQuickPane ? QUICK_PANE_MESSAGE : ACTIVATE_MESSAGE;
    auto folder = instance_folder(app_id, environment);
    if (!folder)
        return std::unexpected(folder.error());
    auto lock_path = *folder / LOCK_NAME;
    auto socket_path = *folder / SOCKET_NAME;
    UniqueFd lock { ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600) };
    if (!lock)
        return std::unexpected(fmt::format("cannot open {}: {}", lock_path.string(), errno_text()));

    auto const guard_address = user_guard_address(app_id, environment);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HAND_OVER_LIMIT_MS);
    while (true) {
        // The kernel drops the lock of a process that dies, so a crashed primary never blocks us.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            std::expected<UniqueFd, GuardHolder> guard = std::unexpected(GuardHolder::Nobody);
            if (guard_address)
                guard = bind_guard(*guard_address);
            if (!guard && guard.error() == GuardHolder::Us) {
                // Our app runs with another runtime folder: hand over through the user-wide name.
                ::flock(lock.get(), LOCK_UN);
                if (auto handed = try_hand_over(*guard_address, deadline, message))
                    return Instance { std::move(*handed) };
                if (std::chrono::steady_clock::now() >= deadline)
                    return Instance { SecondaryInstance { false, "the running instance did not answer in time" } };
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            auto state = listen_as_primary(
                std::move(lock), guard ? std::move(*guard) : UniqueFd {}, socket_path, std::move(post));
            if (!state)
                return std::unexpected(state.error());
            std::shared_ptr<PrimaryInstance::State> shared = std::move(*state);
            shared->thread = std::thread([raw = shared.get()] { raw->listen_loop(); });
            return Instance { std::unique_ptr<PrimaryInstance>(new PrimaryInstance(std::move(shared))) };
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text()));
        if (auto handed = try_hand_over(socket_path, deadline, message))
            return Instance { std::move(*handed) };
        if (std::chrono::steady_clock::now() >= deadline)
            return Instance { SecondaryInstance { false, "the running instance did not answer in time" } };
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
