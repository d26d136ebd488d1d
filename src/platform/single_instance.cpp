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
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/xdg_paths.hpp"
#include "quorvel/files/file_io.hpp"

namespace quorvel::platform {

namespace {

constexpr std::string_view ACTIVATE_REQUEST = "activate";
constexpr std::string_view QUICK_PANE_REQUEST = "quick-pane";
constexpr std::string_view TAKEN_REPLY = "ok";
constexpr char const* LOCK_NAME = "instance.lock";
constexpr char const* SOCKET_NAME = "instance.sock";
constexpr char const* TOKEN_NAME = "instance-token";
// Held by the primary for its whole life, in the data folder it serves: while it is held, no other start may run
// on that folder, whatever became of the token file beside it.
constexpr char const* DATA_LOCK_NAME = "instance-lock";
constexpr std::size_t TOKEN_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 16;
// Longer than any message of the protocol.
constexpr std::size_t MAX_LINE = 256;
// The primary's limit for one connection's whole request; a start's own is what is left of HAND_OVER_LIMIT_MS.
constexpr auto CONNECTION_LIMIT = std::chrono::seconds(2);
// Connections the primary serves at once; when more come, the oldest is dropped.
constexpr std::size_t MAX_CONNECTIONS = 16;
// How often the primary makes sure its lock and token files are still in place.
constexpr auto IN_PLACE_CHECK_INTERVAL = std::chrono::seconds(1);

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

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Whether `fd` became ready for `events` before `deadline`.
bool wait_ready(int fd, short events, Clock::time_point deadline)
{
    while (true) {
        pollfd watched { fd, events, 0 };
        int ready = ::poll(&watched, 1, milliseconds_until(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// On a non-blocking socket: all of `data` by `deadline`, whatever pace the peer reads at.
bool write_all(int fd, std::string_view data, Clock::time_point deadline)
{
    while (!data.empty()) {
        auto written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            data.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Reads one short line (the protocol's messages are a few bytes) on a non-blocking socket; empty on error, end,
// or when the whole line has not come by `deadline`: a peer that sends a byte now and then cannot stretch it.
std::string read_line(int fd, Clock::time_point deadline)
{
    std::string line;
    char buffer[64];
    while (line.size() < MAX_LINE && line.find('\n') == std::string::npos) {
        auto count = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (count > 0) {
            line.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN, deadline))
            continue;
        return {};
    }
    return line;
}

std::string random_hex(std::size_t bytes)
{
    if (sodium_init() < 0)
        std::abort();
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<unsigned char const*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

// The primary's answer to one request: a keyed hash of the request line (which carries the asker's random
// nonce) under the token only the primary and this user's data folder know.
std::string proof_of(std::string_view token, std::string_view request_line)
{
    if (sodium_init() < 0)
        std::abort();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof(digest), reinterpret_cast<unsigned char const*>(request_line.data()),
        request_line.size(), reinterpret_cast<unsigned char const*>(token.data()), token.size());
    char hex[sizeof(digest) * 2 + 1];
    sodium_bin2hex(hex, sizeof(hex), digest, sizeof(digest));
    return hex;
}

// What the primary leaves for later starts: its token and the socket it answers on.
struct TokenFile {
    std::string token;
    std::filesystem::path socket_path;
};

// Read only when it is ours alone: a regular file (no link) owned by this user and closed to others, at most
// 4 KiB. Anything else proves nothing.
std::optional<TokenFile> read_token_file(std::filesystem::path const& path)
{
    auto fd = files::open_regular_for_reading(path, files::FollowLinks::No);
    if (!fd)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd->get(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return std::nullopt;
    auto text = files::read_all(*fd, 4096);
    if (!text)
        return std::nullopt;
    auto line_end = text->find('\n');
    if (line_end != TOKEN_BYTES * 2)
        return std::nullopt;
    auto socket_end = text->find('\n', line_end + 1);
    TokenFile file { text->substr(0, line_end), text->substr(line_end + 1, socket_end - line_end - 1) };
    return file;
}

std::expected<void, std::string> write_token_file(std::filesystem::path const& path, TokenFile const& file)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    auto temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    auto const text = file.token + "\n" + file.socket_path.native() + "\n";
    // The rename replaces a link, a FIFO or any file in its place without following, opening or reading it.
    auto written = files::write_file_whole(temporary, path, text, 0600);
    struct stat info { };
    if (!written && written.error().step == files::WriteFailure::Step::Replace && ::lstat(path.c_str(), &info) == 0
        && S_ISDIR(info.st_mode)) {
        // A folder cannot be renamed over: an empty one goes, one with something in it is set aside.
        if (::rmdir(path.c_str()) != 0) {
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            if (auto aside = files::set_aside_unreadable(path, now.count()); !aside)
                return std::unexpected(
                    fmt::format("cannot move the folder {} aside: {}", path.string(), aside.error()));
        }
        written = files::write_file_whole(temporary, path, text, 0600);
    }
    if (!written)
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().reason));
    return {};
}

// The data folder and its "instance-lock". Every start makes or mends the lock file only while it holds a lock on
// the folder itself, so two starts never remove each other's file.
struct DataLock {
    std::filesystem::path folder_path;
    // None without a data folder.
    UniqueFd folder;
    UniqueFd file;

    explicit operator bool() const { return static_cast<bool>(folder); }
    std::filesystem::path file_path() const { return folder_path / DATA_LOCK_NAME; }
};

// None when the data folder cannot be made: then nothing can be written there either, so two starts cannot race on
// it.
std::expected<DataLock, std::string> open_data_folder(std::filesystem::path const& data_folder)
{
    std::error_code error;
    std::filesystem::create_directories(data_folder, error);
    if (error)
        return DataLock {};
    DataLock lock { data_folder, UniqueFd { ::open(data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) }, {} };
    if (!lock.folder)
        return std::unexpected(fmt::format("cannot open the data folder {}: {}", data_folder.string(), errno_text()));
    return lock;
}

// Whether the lock file's name still leads to `fd`: a lock on a file that was replaced keeps nobody out.
bool names_file(DataLock const& lock, int fd)
{
    struct stat held { };
    struct stat named { };
    return ::fstat(fd, &held) == 0 && ::fstatat(lock.folder.get(), DATA_LOCK_NAME, &named, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Clears the lock file's name of whatever is not a lock file of ours. A link, a FIFO or a socket holds nothing and is
// removed (the link itself, never what it points to); an empty folder too; anything else is set aside.
std::expected<void, std::string> clear_lock_name(DataLock const& lock)
{
    struct stat info { };
    if (::fstatat(lock.folder.get(), DATA_LOCK_NAME, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT
            ? std::expected<void, std::string> {}
            : std::unexpected(fmt::format("cannot inspect {}: {}", lock.file_path().string(), errno_text()));
    if (S_ISLNK(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        if (::unlinkat(lock.folder.get(), DATA_LOCK_NAME, 0) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("cannot remove {}: {}", lock.file_path().string(), errno_text()));
        return {};
    }
    if (S_ISDIR(info.st_mode) && ::unlinkat(lock.folder.get(), DATA_LOCK_NAME, AT_REMOVEDIR) == 0)
        return {};
    auto now
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    if (auto aside = files::set_aside_unreadable(lock.file_path(), now.count()); !aside)
        return std::unexpected(fmt::format("cannot move {} aside: {}", lock.file_path().string(), aside.error()));
    return {};
}

// Opens the lock file (not locked): a regular file of ours, made when missing, and made anew in place of anything
// else found there (a link, a FIFO, a folder, another user's file). Waits for another start's mending until
// `deadline`; a full or read-only data folder is said as such.
std::expected<UniqueFd, std::string> open_lock_file(DataLock const& lock, Clock::time_point deadline)
{
    while (::flock(lock.folder.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(
                fmt::format("cannot lock the data folder {}: {}", lock.folder_path.string(), errno_text()));
        if (Clock::now() >= deadline)
            return std::unexpected(
                fmt::format("another process keeps the data folder {} locked", lock.folder_path.string()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock { lock.folder.get() };
    auto const path = lock.file_path();
    for (int attempt = 0; attempt < 4; ++attempt) {
        // O_NONBLOCK: opening a FIFO must not wait for a writer.
        UniqueFd file { ::openat(
            lock.folder.get(), DATA_LOCK_NAME, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY) };
        struct stat info { };
        if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            return file;
        if (!file && errno == ENOENT) {
            UniqueFd made { ::openat(
                lock.folder.get(), DATA_LOCK_NAME, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600) };
            if (made)
                return made;
            if (errno == EEXIST)
                continue;
            return std::unexpected(fmt::format("cannot create {}: {}", path.string(), errno_text()));
        }
        // ELOOP: a link; ENXIO: a socket; EACCES: a file closed to us. Other failures are not the entry's fault.
        if (!file && errno != ELOOP && errno != ENXIO && errno != EACCES && errno != EPERM)
            return std::unexpected(fmt::format("cannot open {}: {}", path.string(), errno_text()));
        file.reset();
        if (auto cleared = clear_lock_name(lock); !cleared)
            return std::unexpected(cleared.error());
    }
    return std::unexpected(fmt::format("{} keeps being replaced", path.string()));
}

// Takes the data folder's lock: true when it is ours, false when another process holds it.
std::expected<bool, std::string> take_data_lock(DataLock& lock, Clock::time_point deadline)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!lock.file) {
            auto opened = open_lock_file(lock, deadline);
            if (!opened)
                return std::unexpected(opened.error());
            lock.file = std::move(*opened);
        }
        bool ours = ::flock(lock.file.get(), LOCK_EX | LOCK_NB) == 0;
        if (!ours && errno != EWOULDBLOCK && errno != EINTR)
            return std::unexpected(fmt::format("cannot lock {}: {}", lock.file_path().string(), errno_text()));
        if (names_file(lock, lock.file.get()))
            return ours;
        // Replaced since it was opened: whoever holds the old file no longer keeps anyone out by it.
        lock.file.reset();
    }
    return std::unexpected(fmt::format("{} keeps being replaced", lock.file_path().string()));
}

// A hand-over request exactly as a start sends it: "<request> <nonce>\n", the nonce in lowercase hex.
bool is_request_nonce(std::string_view nonce)
{
    return nonce.size() == NONCE_BYTES * 2
        && std::ranges::all_of(nonce, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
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

    // Answers one whole request line of a peer of ours.
    void answer(int connection, std::string line, Clock::time_point deadline)
    {
        if (line.find('\n') != line.size() - 1)
            return;
        line.pop_back();
        // "<request> <nonce>": the nonce makes every answer new, so an answer seen once cannot be replayed.
        auto space = line.find(' ');
        if (space == std::string::npos || !is_request_nonce(std::string_view(line).substr(space + 1)))
            return;
        auto name = std::string_view(line).substr(0, space);
        HandOverRequest request;
        if (name == ACTIVATE_REQUEST)
            request = HandOverRequest::Activate;
        else if (name == QUICK_PANE_REQUEST)
            request = HandOverRequest::ToggleQuickPane;
        else
            return;
        // The start checks the answer against the token file, which may have been removed or replaced since it was
        // written: it is written whole again first. Should that fail, the start cannot verify and says so.
        [[maybe_unused]] auto restored = write_token_file(token_path, { token, socket_path });
        if (write_all(connection, fmt::format("{} {}\n", TAKEN_REPLY, proof_of(token, line)), deadline))
            deliver(request);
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
            if (connection.received.find('\n') != std::string::npos) {
                answer(connection.fd.get(), std::move(connection.received), connection.deadline);
                return true;
            }
            if (connection.received.size() >= MAX_LINE)
                return true;
        }
    }

    // Serves every connection at once, each within its own CONNECTION_LIMIT, on this thread alone: the GTK thread
    // only ever gets the posted callbacks.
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

namespace {

    // Where a primary's token lies: the data folder it serves, else its own private instance folder.
    struct Rendezvous {
        std::filesystem::path socket_path;
        std::filesystem::path token_path;
    };

    std::expected<std::unique_ptr<PrimaryInstance::State>, std::string> listen_as_primary(
        DataLock data_lock, UniqueFd lock, UniqueFd guard, Rendezvous const& rendezvous, PostTask post)
    {
        auto const& socket_path = rendezvous.socket_path;
        auto address = socket_address(socket_path);
        if (!address)
            return std::unexpected(address.error());
        // The lock is ours, so any socket left here belongs to an instance that died.
        ::unlink(socket_path.c_str());
        UniqueFd listener { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
        if (!listener)
            return std::unexpected(fmt::format("cannot create a socket: {}", errno_text()));
        if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&*address), sizeof(*address)) != 0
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
        if (auto written = write_token_file(state->token_path, { state->token, socket_path }); !written)
            state->notice = fmt::format("later starts cannot hand over to this one: {}", written.error());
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

    struct HandOverAttempt {
        enum class Outcome {
            // Nobody listens yet (the primary may be starting, or died).
            NobodyListens,
            Taken,
            // Something answers that is not this app's primary for this data folder, or nothing came back.
            Refused,
        };
        Outcome outcome;
        std::string reason {};
    };

    // One attempt to hand over. The peer must be of this user and answer with the proof only the primary that wrote
    // the token file can give; the token is read only after the answer, so the primary has written it by then.
    // The exchange as a whole ends by `deadline`, however the peer paces its bytes.
    HandOverAttempt try_hand_over(SocketAddress const& address, Clock::time_point deadline,
        std::string_view request, std::filesystem::path const& token_path)
    {
        using Outcome = HandOverAttempt::Outcome;
        // Non-blocking: a listener whose backlog is full makes connect fail at once (retried) rather than wait.
        UniqueFd connection { ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) };
        if (!connection)
            return { Outcome::Refused, fmt::format("cannot create a socket: {}", errno_text()) };
        if (::connect(connection.get(), reinterpret_cast<sockaddr const*>(&address.address), address.length) != 0)
            return { Outcome::NobodyListens };
        auto uid = peer_uid(connection.get());
        if (!uid || *uid != ::getuid())
            return { Outcome::Refused, "the process listening belongs to another user" };
        auto line = fmt::format("{} {}", request, random_hex(NONCE_BYTES));
        if (!write_all(connection.get(), line + "\n", deadline))
            return { Outcome::Refused, "the process listening did not take the request" };
        auto reply = read_line(connection.get(), deadline);
        if (reply.empty())
            return { Outcome::Refused, "the process listening did not answer in time" };
        auto token = read_token_file(token_path);
        if (!token)
            return { Outcome::Refused, fmt::format("no token of a running instance in {}", token_path.string()) };
        auto expected = fmt::format("{} {}\n", TAKEN_REPLY, proof_of(token->token, line));
        if (reply.size() != expected.size() || sodium_memcmp(reply.data(), expected.data(), expected.size()) != 0)
            return { Outcome::Refused, "the process listening could not prove it is this app's running instance" };
        return { Outcome::Taken };
    }

    HandOverAttempt try_hand_over(std::filesystem::path const& socket_path, Clock::time_point deadline,
        std::string_view request, std::filesystem::path const& token_path)
    {
        auto address = socket_address(socket_path);
        if (!address)
            return { HandOverAttempt::Outcome::Refused, address.error() };
        return try_hand_over(path_address(*address), deadline, request, token_path);
    }

    // Every place the primary of this data folder may answer: its runtime folder's socket as this start sees it, the
    // user-wide name, and the socket its token file names. Taken by the first that proves itself; else why not.
    HandOverAttempt try_every_rendezvous(Rendezvous const& rendezvous, std::optional<SocketAddress> const& guard,
        Clock::time_point deadline, std::string_view request)
    {
        using Outcome = HandOverAttempt::Outcome;
        HandOverAttempt last { Outcome::NobodyListens };
        auto keep = [&](HandOverAttempt attempt) {
            if (attempt.outcome != Outcome::NobodyListens)
                last = std::move(attempt);
            return last.outcome == Outcome::Taken;
        };
        if (keep(try_hand_over(rendezvous.socket_path, deadline, request, rendezvous.token_path)))
            return last;
        if (guard && keep(try_hand_over(*guard, deadline, request, rendezvous.token_path)))
            return last;
        auto file = read_token_file(rendezvous.token_path);
        if (file && file->socket_path != rendezvous.socket_path)
            keep(try_hand_over(file->socket_path, deadline, request, rendezvous.token_path));
        return last;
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
}

namespace {

    Instance handed_over() { return Instance { SecondaryInstance { true, {} } }; }

}

std::expected<Instance, std::string> SingleInstance::acquire(
    std::string_view app_id, PostTask post, EnvironmentLookup const& environment, HandOverRequest request)
{
    using Outcome = HandOverAttempt::Outcome;
    auto primary_instance = [](std::unique_ptr<PrimaryInstance::State> state) {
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
    while (true) {
        if (!data_folder_ours) {
            auto taken = take_data_lock(data_lock, deadline);
            if (!taken)
                return std::unexpected(std::move(taken.error()));
            if (*taken) {
                data_folder_ours = true;
            } else {
                // An instance runs on this data folder: it takes the request, or this start does not run at all.
                auto attempt = try_every_rendezvous(rendezvous, guard_address, deadline, request_name);
                if (attempt.outcome == Outcome::Taken)
                    return handed_over();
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
                if (attempt.outcome == Outcome::Refused)
                    guard_refused = std::move(attempt.reason);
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
        // Never end without a window that came forward: an instance that cannot be trusted is not handed to.
        if (attempt.outcome == Outcome::Refused)
            return primary_instance(lone_primary(std::move(data_lock), std::move(post),
                fmt::format(
                    "{} holds the instance lock but {}; starting on its own", lock_path.string(), attempt.reason)));
        if (past_deadline())
            return primary_instance(lone_primary(std::move(data_lock), std::move(post),
                fmt::format("{} is held but nobody answers on {}; starting on its own", lock_path.string(),
                    rendezvous.socket_path.string())));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
