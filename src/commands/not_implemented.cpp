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

asio::awaitable<std::expected<AppsReport, QuorvelError>> apps_list(Quorvel&)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<std::optional<AppCheck>, QuorvelError>> apps_locate(AppHandle&, Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> apps_choose(Quorvel&, std::string, std::optional<std::string>)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> apps_set_enabled(Quorvel&, std::string, bool)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<AppTestResult, QuorvelError>> apps_test(Quorvel&, std::string, Channel<std::string>)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<std::optional<std::string>, QuorvelError>> app_icon(Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<HelperBuild, QuorvelError>> apps_helper_build(Quorvel&)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

std::expected<void, QuorvelError> app_reveal(AppHandle&, Quorvel&, std::string)
{
    return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

std::expected<void, QuorvelError> apps_open_log_folder(AppHandle&)
{
    return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

}
