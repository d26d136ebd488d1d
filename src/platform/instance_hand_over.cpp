#include "platform/instance_hand_over.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/instance_token.hpp"
#include "platform/single_instance.hpp"
#include "platform/unique_fd.hpp"

namespace quorvel::platform::instance {

namespace {

// A reason a peer gave, as far as it is a short line of plain text (it has proved nothing).
std::string shown_reason(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    bool const plain = !text.empty() && text.size() <= 128
        && std::ranges::all_of(text, [](char c) { return c >= ' ' && c <= '~'; });
    return plain ? std::string(text) : std::string("no reason given");
}

}

std::string HandOverAttempt::why() const
{
    return outcome == Outcome::NoToken ? fmt::format("the process listening cannot write its token file ({})", reason)
                                       : reason;
}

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
    if (reply.starts_with(fmt::format("{} ", NO_TOKEN_REPLY)))
        return { Outcome::NoToken, shown_reason(std::string_view(reply).substr(NO_TOKEN_REPLY.size() + 1)) };
    auto token = read_token_file(token_path);
    if (!token)
        return { Outcome::Refused, fmt::format("no token of a running instance in {}", token_path.string()) };
    auto expected = fmt::format("{} {}\n", TAKEN_REPLY, proof_of(token->token, line));
    if (reply.size() != expected.size() || sodium_memcmp(reply.data(), expected.data(), expected.size()) != 0)
        return { Outcome::Refused, "the process listening could not prove it is this app's running instance" };
    // Taken only once the go is sent: a primary that could not be sent it has not acted. It is not asked again
    // either: one of an earlier release acted on the request alone, and a second request would make it act twice.
    if (!write_all(connection.get(), GO_LINE, deadline))
        return { Outcome::GoNotSent, "it did not take this start's go" };
    return { Outcome::Taken };
}

HandOverAttempt try_hand_over(std::filesystem::path const& socket_path, Clock::time_point deadline,
    std::string_view request, std::filesystem::path const& token_path)
{
    auto address = path_address(socket_path);
    if (!address)
        return { HandOverAttempt::Outcome::Refused, address.error() };
    return try_hand_over(*address, deadline, request, token_path);
}

HandOverAttempt try_every_rendezvous(Rendezvous const& rendezvous, std::optional<SocketAddress> const& guard,
    Clock::time_point deadline, std::string_view request)
{
    using Outcome = HandOverAttempt::Outcome;
    HandOverAttempt last { Outcome::NobodyListens };
    // Ends at a primary that took the request or proved itself and lost the go: no other place may ask it again.
    auto keep = [&](HandOverAttempt attempt) {
        if (attempt.outcome != Outcome::NobodyListens)
            last = std::move(attempt);
        return last.outcome == Outcome::Taken || last.outcome == Outcome::GoNotSent;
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

}
