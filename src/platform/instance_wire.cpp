#include "platform/instance_wire.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <sodium.h>

#include "platform/single_instance.hpp"

namespace quorvel::platform {

namespace instance {

std::string errno_text()
{
    return std::strerror(errno);
}

std::expected<SocketAddress, std::string> path_address(std::filesystem::path const& path)
{
    SocketAddress address;
    address.address.sun_family = AF_UNIX;
    auto const& text = path.native();
    if (text.size() >= sizeof(address.address.sun_path))
        return std::unexpected("the socket path " + text + " is too long");
    std::memcpy(address.address.sun_path, text.c_str(), text.size() + 1);
    address.length = static_cast<socklen_t>(sizeof(address.address));
    return address;
}

SocketAddress abstract_address(std::string_view name)
{
    SocketAddress address;
    address.address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: an abstract name.
    auto const size = std::min(name.size(), sizeof(address.address.sun_path) - 1);
    std::memcpy(address.address.sun_path + 1, name.data(), size);
    address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

int milliseconds_until(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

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
        return std::unexpected("cannot read the peer's credentials: " + instance::errno_text());
    return credentials.uid;
}

}
