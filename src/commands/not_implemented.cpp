#include "generated/command_bodies.hpp"

#include "app/quorvel.hpp"

// Commands whose subsystems are still being built answer this, so the page shows an honest error.
// Each subsystem replaces its own entries here with real bodies.

namespace quorvel::commands {

namespace {

constexpr char const* NOT_IMPLEMENTED = "Not implemented yet.";

}

asio::awaitable<std::expected<AppPreferences, std::string>> load_preferences(AppHandle&)
{
    co_return std::unexpected(std::string(NOT_IMPLEMENTED));
}

asio::awaitable<std::expected<void, std::string>> save_preferences(AppHandle&, AppPreferences)
{
    co_return std::unexpected(std::string(NOT_IMPLEMENTED));
}

asio::awaitable<std::expected<void, std::string>> send_native_notification(AppHandle&, std::string, std::optional<std::string>)
{
    co_return std::unexpected(std::string(NOT_IMPLEMENTED));
}

asio::awaitable<std::expected<void, RecoveryError>> save_emergency_data(AppHandle&, std::string, nlohmann::json)
{
    co_return std::unexpected(RecoveryError { RecoveryError::IoError { NOT_IMPLEMENTED } });
}

asio::awaitable<std::expected<nlohmann::json, RecoveryError>> load_emergency_data(AppHandle&, std::string)
{
    co_return std::unexpected(RecoveryError { RecoveryError::IoError { NOT_IMPLEMENTED } });
}

asio::awaitable<std::expected<std::uint32_t, RecoveryError>> cleanup_old_recovery_files(AppHandle&)
{
    co_return std::unexpected(RecoveryError { RecoveryError::IoError { NOT_IMPLEMENTED } });
}

asio::awaitable<std::expected<ExecutorSnapshot, QuorvelError>> executor_start(Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<ExecutorSnapshot, QuorvelError>> executor_stop(Quorvel&)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> executor_resolve_approval(Quorvel&, std::string, bool, bool)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<ArtifactInfo, QuorvelError>> artifact_info(Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> artifact_open(AppHandle&, Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> artifact_reveal(AppHandle&, Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<std::string, QuorvelError>> artifact_read(Quorvel&, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<AttachmentImport, QuorvelError>> attachment_pick(AppHandle&, Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<AttachmentImport, QuorvelError>> attachment_import_drop(Quorvel&, std::string, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<LocalAttachment, QuorvelError>> attachment_import_bytes(Quorvel&, std::string, std::string, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<ClipboardPaste, QuorvelError>> attachment_paste_clipboard(Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<std::vector<LocalAttachment>, QuorvelError>> attachment_list(Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> attachment_remove(Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<std::string, QuorvelError>> attachment_thumbnail(Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> attachment_open(AppHandle&, Quorvel&, std::string, std::string)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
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

asio::awaitable<std::expected<nlohmann::json, QuorvelError>> update_status(AppHandle&, Quorvel&)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

std::expected<void, QuorvelError> update_download(AppHandle&, Quorvel&)
{
    return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}

asio::awaitable<std::expected<void, QuorvelError>> update_install(AppHandle&, Quorvel&)
{
    co_return std::unexpected(QuorvelError { ErrorKind::Internal, NOT_IMPLEMENTED });
}
}
