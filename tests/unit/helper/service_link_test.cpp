// The helper's link to the web service against a loopback server that answers as a faulty service would.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "helper/control_writer.hpp"
#include "helper/service_link.hpp"
#include "helper/stdin_inbox.hpp"

namespace quorvel::helper {
namespace {

// Answers each request on loopback with `reply`, which writes through `send` until it returns false or the
// client hangs up; counts the bytes the client took.
class ScriptedServer {
public:
    using Reply = std::function<void(std::function<bool(std::string_view)> const& send)>;

    explicit ScriptedServer(Reply reply)
        : m_reply(std::move(reply))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::uint64_t sent() const { return m_sent; }

private:
    void serve()
    {
        while (true) {
            int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto received = ::recv(client, buffer, sizeof buffer, 0);
                if (received <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(received));
            }
            m_reply([&](std::string_view piece) {
                while (!piece.empty()) {
                    auto written = ::send(client, piece.data(), piece.size(), MSG_NOSIGNAL);
                    if (written <= 0)
                        return false;
                    m_sent += static_cast<std::uint64_t>(written);
                    piece.remove_prefix(static_cast<std::size_t>(written));
                }
                return true;
            });
            ::close(client);
        }
    }

    Reply m_reply;
    int m_fd { -1 };
    int m_port { 0 };
    std::atomic<std::uint64_t> m_sent { 0 };
    std::thread m_thread;
};

constexpr std::uint64_t MiB = 1024 * 1024;

// Streams `total` bytes of an operations list that never closes, in 1 MiB pieces.
void endless_operations(std::function<bool(std::string_view)> const& send, std::string const& head, std::uint64_t total)
{
    if (!send(head) || !send(R"({"operations":[")"))
        return;
    std::string piece(MiB, 'a');
    for (std::uint64_t written = 0; written < total; written += piece.size())
        if (!send(piece))
            return;
}

TEST(ServiceLink, AnswersLargerThanTheCapAreRefused)
{
    struct Case {
        std::string name;
        std::string head;
    };
    std::vector<Case> const cases {
        { "a declared length past the cap", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 536870912\r\nConnection: close\r\n\r\n" },
        { "an answer of no declared length that goes on", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" },
    };
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        ScriptedServer server([&](auto const& send) { endless_operations(send, item.head, 512 * MiB); });
        std::stop_source stop;
        auto link = ServiceLink::create(server.url(), "dev-1", stop.get_token());
        ASSERT_TRUE(link.has_value());
        auto answer = link->poll({ "token", "credential" }, "conn-1", 1);
        EXPECT_EQ(answer.outcome, LinkOutcome::Unreachable);
        EXPECT_NE(answer.detail.find("larger than"), std::string::npos) << answer.detail;
        // The client hung up near the cap, not after the whole half gigabyte (socket buffers aside).
        EXPECT_LT(server.sent(), MAX_SERVICE_ANSWER + 16 * MiB);
    }
    // An answer just under the cap still reads.
    ScriptedServer fits([](auto const& send) {
        std::string body = R"({"operations":[],"padding":")" + std::string(MAX_SERVICE_ANSWER - 64, 'p') + "\"}";
        send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
    });
    std::stop_source stop;
    auto link = ServiceLink::create(fits.url(), "dev-1", stop.get_token());
    ASSERT_TRUE(link.has_value());
    auto answer = link->poll({ "token", "credential" }, "conn-1", 1);
    EXPECT_EQ(answer.outcome, LinkOutcome::Ok) << answer.detail;
    EXPECT_TRUE(answer.body["operations"].is_array());
}

TEST(ServiceLink, TheServicesErrorTextIsPassedOnWithoutTheCredentialsItEchoes)
{
    std::string const token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhY2MtMCJ9.c2lnbmF0dXJlc2lnbg";
    std::string const credential = "dc-Zx81kQm2Vv7pLr0sTy4uWe9aBn3cFd6gHj5";
    std::string const message = "Bad request from token " + token + " with X-Device-Credential: " + credential
        + " (credential=" + credential + ")";
    ScriptedServer server([&](auto const& send) {
        std::string body = nlohmann::json { { "error", { { "message", message } } } }.dump();
        send("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
    });
    std::stop_source stop;
    auto link = ServiceLink::create(server.url(), "dev-1", stop.get_token());
    ASSERT_TRUE(link.has_value());
    auto answer = link->connect({ token, credential }, nlohmann::json::object());
    ASSERT_EQ(answer.outcome, LinkOutcome::Unreachable);
    // The link hides the credentials it sent; the control line's patterns catch the rest.
    ASSERT_EQ(answer.detail,
        "Bad request from token [redacted] with X-Device-Credential: [redacted] (credential=[redacted])");

    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&buffer, &size);
    {
        ControlWriter out { memory };
        out.emit("disconnected", { { "outcome", "unreachable" }, { "detail", answer.detail } });
        out.emit("fatal", { { "code", "network_setup" }, { "message", "Refused Bearer " + credential } });
    }
    std::fclose(memory);
    std::string written { buffer, size };
    std::free(buffer);
    EXPECT_EQ(written.find(token), std::string::npos) << written;
    EXPECT_EQ(written.find(credential), std::string::npos) << written;
    EXPECT_NE(written.find("Bad request from token [redacted] with X-Device-Credential: [redacted]"), std::string::npos) << written;
    EXPECT_NE(written.find("Refused Bearer [redacted]"), std::string::npos) << written;
}

// What a ControlWriter wrote, with `write` given the writer.
std::string written_by(std::function<void(ControlWriter&)> const& write)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&buffer, &size);
    {
        ControlWriter out { memory };
        write(out);
    }
    std::fclose(memory);
    std::string written { buffer, size };
    std::free(buffer);
    return written;
}

TEST(ServiceLink, CredentialsOfAnyShapeAreHiddenByTheirExactText)
{
    // A device credential no pattern knows (short, with a dot), echoed by the service after a word of its own.
    std::string const token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhY2MtMSJ9.c2lnbmF0dXJlc2lnbw";
    std::string const credential = "cred-dev.7Qx";
    std::string message;
    ScriptedServer server([&](auto const& send) {
        std::string body = nlohmann::json { { "error", { { "message", message } } } }.dump();
        send("HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
    });
    std::stop_source stop;
    auto link = ServiceLink::create(server.url(), "dev-1", stop.get_token());
    ASSERT_TRUE(link.has_value());
    struct Case {
        std::string name;
        std::string message;
    };
    std::vector<Case> const cases {
        { "echoed after words of the service's own", "refused Bearer " + token + " device " + credential + " raw " + credential },
        // Cut at 1 KiB through the credential: its start alone would still show.
        { "across the cut", std::string(MAX_SERVICE_DETAIL - 4, 'a') + " " + credential },
    };
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        message = item.message;
        auto answer = link->connect({ token, credential }, nlohmann::json::object());
        ASSERT_EQ(answer.outcome, LinkOutcome::Rejected);
        EXPECT_LE(answer.detail.size(), MAX_SERVICE_DETAIL);
        EXPECT_EQ(answer.detail.find(credential.substr(0, 3)), std::string::npos) << answer.detail;
        auto written = written_by(
            [&](ControlWriter& out) { out.emit("disconnected", { { "outcome", "rejected" }, { "detail", answer.detail } }); });
        EXPECT_EQ(written.find(credential.substr(0, 3)), std::string::npos) << written;
        EXPECT_EQ(written.find(token.substr(0, 10)), std::string::npos) << written;
    }
}

// `text` percent-encoded: every byte or only those outside the unreserved ones, with hex digits in either case,
// and a blank as "+" when `plus`.
std::string percent_encoded(std::string_view text, bool every, bool lower, bool plus)
{
    std::string out;
    for (unsigned char c : text) {
        if (plus && c == ' ')
            out += '+';
        else if (!every && (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'))
            out += static_cast<char>(c);
        else
            out += lower ? fmt::format("%{:02x}", c) : fmt::format("%{:02X}", c);
    }
    return out;
}

std::string percent_decoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Before, a credential the service echoed percent-encoded reached the `disconnected` line: no pattern knows its
// shape and its exact text was not there to find.
TEST(ServiceLink, CredentialsEchoedPercentEncodedAreHiddenToo)
{
    std::string const token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhY2MtMSJ9.c2lnbmF0dXJlc2lnbw";
    std::string message;
    ScriptedServer server([&](auto const& send) {
        std::string body = nlohmann::json { { "error", { { "message", message } } } }.dump();
        send("HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
    });
    std::stop_source stop;
    auto link = ServiceLink::create(server.url(), "dev-1", stop.get_token());
    ASSERT_TRUE(link.has_value());
    struct Case {
        std::string name;
        std::string credential;
        std::string echoed;
    };
    std::string const slashed = "cred/dev+7Qx=";
    std::string const spaced = "cred dev+7Qx/";
    std::vector<Case> const cases {
        { "upper-case hex", slashed, "sent device=" + percent_encoded(slashed, false, false, false) + "&x=1" },
        { "lower-case hex", slashed, "sent device=" + percent_encoded(slashed, false, true, false) + "&x=1" },
        { "every byte encoded", slashed, "sent " + percent_encoded(slashed, true, true, false) },
        { "the token, every byte encoded", slashed, "sent " + percent_encoded(token, true, false, false) },
        { "a blank as %20", spaced, "sent " + percent_encoded(spaced, false, false, false) },
        { "a blank as + in a form", spaced, "sent device=" + percent_encoded(spaced, false, false, true) + "&x=1" },
        { "twice, next to each other", slashed, percent_encoded(slashed, false, false, false) + percent_encoded(slashed, false, true, false) },
    };
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        message = item.echoed;
        auto answer = link->connect({ token, item.credential }, nlohmann::json::object());
        ASSERT_EQ(answer.outcome, LinkOutcome::Unreachable);
        auto written = written_by(
            [&](ControlWriter& out) { out.emit("disconnected", { { "outcome", "unreachable" }, { "detail", answer.detail } }); });
        auto shown = percent_decoded(written);
        EXPECT_EQ(shown.find(item.credential), std::string::npos) << written;
        EXPECT_EQ(shown.find(token), std::string::npos) << written;
        EXPECT_NE(written.find("[redacted]"), std::string::npos) << written;
    }
}

TEST(ControlWriter, LogLinesLeaveOutTheCredentialsTheHelperWasGiven)
{
    std::string const credential = "cred-inbox.9Zk";
    std::string const token = "tok.short-lived";
    StdinInbox inbox;
    inbox.accept_line(nlohmann::json { { "type", "auth" }, { "access_token", token }, { "device_credential", credential } }.dump());
    auto written = written_by([&](ControlWriter& out) {
        out.log("Blender said: " + credential + " and " + token);
        // Cut at 4 KiB through the credential.
        out.log(std::string(MAX_LOG_LINE - 8, 'b') + credential);
        out.emit("fatal", { { "code", "x" }, { "message", "raw " + credential } });
    });
    EXPECT_EQ(written.find(credential.substr(0, 6)), std::string::npos) << written;
    EXPECT_EQ(written.find(token), std::string::npos) << written;
    EXPECT_NE(written.find("Blender said: [redacted] and [redacted]"), std::string::npos) << written;
}

}
}
