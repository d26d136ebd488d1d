#include "generated/command_bodies.hpp"

#include "app/quorvel.hpp"

// Commands whose subsystems are still being built answer this, so the page shows an honest error.
// Each subsystem replaces its own entries here with real bodies.

namespace quorvel::commands {

namespace {

constexpr char const* NOT_IMPLEMENTED = "Not implemented yet.";

}

asio::awaitable<std::expected<AttachmentPrepared, QuorvelError>> attachment_prepare(AppHandle&, Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

}
