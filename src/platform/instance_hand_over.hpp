#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_wire.hpp"

// A later start's side of the hand-over: asking the primary, checking its proof against the token file, and the go.

namespace quorvel::platform::instance {

// Where a primary's token lies: the data folder it serves, else its own private instance folder.
struct Rendezvous {
    std::filesystem::path socket_path;
    std::filesystem::path token_path;
};

struct HandOverAttempt {
    enum class Outcome {
        // Nobody listens yet (the primary may be starting, or died).
        NobodyListens,
        Taken,
        // Something answers that is not this app's primary for this data folder, or nothing came back.
        Refused,
        // It answers that it could not write its token, so it cannot prove itself: `reason` is its system reason.
        NoToken,
        // It proved itself, but the go could not be sent (it closed the connection, or the deadline passed): it has
        // not acted, and is not asked again.
        GoNotSent,
    };
    Outcome outcome;
    std::string reason {};

    // Why it was not handed to, for a sentence.
    std::string why() const;
};

// One attempt to hand over. The peer must be of this user and answer with the proof only the primary that wrote the
// token file can give; the token is read only after the answer, so the primary has written it by then. The exchange
// as a whole ends by `deadline`, however the peer paces its bytes.
HandOverAttempt try_hand_over(SocketAddress const& address, Clock::time_point deadline, std::string_view request,
    std::filesystem::path const& token_path);
// The same at a socket file.
HandOverAttempt try_hand_over(std::filesystem::path const& socket_path, Clock::time_point deadline,
    std::string_view request, std::filesystem::path const& token_path);

// Every place the primary of this data folder may answer: its runtime folder's socket as this start sees it, the
// user-wide name, and the socket its token file names. Taken by the first that proves itself; else why not.
HandOverAttempt try_every_rendezvous(Rendezvous const& rendezvous, std::optional<SocketAddress> const& guard,
    Clock::time_point deadline, std::string_view request);

}
