#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "quorvel/http/http_client.hpp"
#include "support/awaited.hpp"

namespace quorvel {
namespace {

// Answers one request on loopback with a fixed body and keeps what it received.
class OneShotServer {
public:
    OneShotServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~OneShotServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    std::string const& request() const { return m_request; }
    // Whether the client's end of the connection, seen in this process while it was open, was close-on-exec; none
    // when it was not found here.
    std::optional<bool> client_close_on_exec() const { return m_client_close_on_exec; }

private:
    void serve()
    {
        int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        m_client_close_on_exec = close_on_exec_of_local_end(client);
        char buffer[4096];
        while (m_request.find("\r\n\r\n") == std::string::npos) {
            auto received = ::recv(client, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            m_request.append(buffer, static_cast<std::size_t>(received));
        }
        std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    // The descriptor of this process whose local address is the peer of `accepted`.
    static std::optional<bool> close_on_exec_of_local_end(int accepted)
    {
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
            return std::nullopt;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            int const fd = std::stoi(entry.path().filename().string());
            sockaddr_in local {};
            socklen_t local_length = sizeof local;
            if (fd != accepted && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0
                && local_length == sizeof local && local.sin_family == AF_INET && local.sin_port == peer.sin_port
                && local.sin_addr.s_addr == peer.sin_addr.s_addr)
                return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        }
        return std::nullopt;
    }

    int m_fd { -1 };
    int m_port { 0 };
    std::optional<bool> m_client_close_on_exec;
    std::string m_request;
    std::thread m_thread;
};

TEST(HttpClientSettings, FollowTheVersionAndTheBase)
{
    auto settings = http_client_settings(" 0.1.77 ", "https://api.example.com///");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->app_version, "0.1.77");
    EXPECT_EQ(settings->user_agent, "Quorvel-Desktop/0.1.77");
    EXPECT_EQ(settings->connect_timeout, std::chrono::seconds(10));
    EXPECT_TRUE(settings->https_only);

    auto no_version = http_client_settings("  ", "http://127.0.0.1:9");
    ASSERT_TRUE(no_version);
    EXPECT_EQ(no_version->app_version, std::nullopt);
    EXPECT_EQ(no_version->user_agent, "Quorvel-Desktop/0.1.0");
    EXPECT_FALSE(no_version->https_only);

    auto bad = http_client_settings("1.0\r\nX-Evil: 1", "https://h");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid app version.");
    EXPECT_EQ(bad.error().kind, ErrorKind::Internal);
}

TEST(HttpClient, PlainHttpToLoopbackCarriesTheDefaults)
{
    OneShotServer server;
    auto client = HttpClient::create(*http_client_settings("0.1.77", "http://127.0.0.1"));
    ASSERT_TRUE(client);
    auto response = testing::awaited((*client)->get(fmt::format("http://127.0.0.1:{}/v1/app/status", server.port())));
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");
    EXPECT_NE(server.request().find("User-Agent: Quorvel-Desktop/0.1.77\r\n"), std::string::npos) << server.request();
    EXPECT_NE(server.request().find("X-Quorvel-App-Version: 0.1.77\r\n"), std::string::npos) << server.request();
    // A program the app starts, or the release that replaces it after an update, must not inherit the connection.
    EXPECT_EQ(server.client_close_on_exec(), std::optional<bool>(true));
}

TEST(HttpClient, HttpsOnlyRefusesPlainHttpWithoutConnecting)
{
    OneShotServer server;
    auto client = HttpClient::create(*http_client_settings("0.1.77", "https://api.example.com"));
    ASSERT_TRUE(client);
    auto response = testing::awaited((*client)->get(fmt::format("http://127.0.0.1:{}/", server.port())));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::Network);
    EXPECT_TRUE(server.request().empty());
}

}
}
