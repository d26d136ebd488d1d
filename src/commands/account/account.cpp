#include "generated/command_bodies.hpp"

#include "services/state/quorvel.hpp"
#include "quorvel/auth/account.hpp"
#include "quorvel/auth/session_manager.hpp"
#include "quorvel/devices/devices.hpp"

// Account and device commands; their requests are awaited on the network loop.

namespace quorvel::commands {

asio::awaitable<std::expected<std::string, QuorvelError>> auth_register(Quorvel& qo, std::string email, std::string password)
{
    co_return co_await register_account(*qo.api, email, password);
}

asio::awaitable<std::expected<void, QuorvelError>> auth_verify_email(Quorvel& qo, std::string registration_id, std::string code)
{
    co_return co_await verify_email(*qo.api, registration_id, code);
}

asio::awaitable<std::expected<void, QuorvelError>> auth_resend_verification(Quorvel& qo, std::string registration_id)
{
    co_return co_await resend_verification(*qo.api, registration_id);
}

asio::awaitable<std::expected<Account, QuorvelError>> auth_login(Quorvel& qo, std::string email, std::string password)
{
    qo.early_restore.drop();
    co_return co_await log_in(*qo.api, email, password);
}

asio::awaitable<std::expected<std::optional<Account>, QuorvelError>> auth_restore(Quorvel& qo)
{
    if (auto early = co_await qo.early_restore.take())
        co_return std::move(*early);
    co_return co_await restore_session(*qo.api);
}

asio::awaitable<std::expected<void, QuorvelError>> auth_logout(Quorvel& qo)
{
    qo.early_restore.drop();
    // The helper must not keep running with the tokens of an ended session.
    if (qo.executor.stop_supervisor)
        co_await qo.executor.stop_supervisor();
    co_await log_out(*qo.api);
    co_return std::expected<void, QuorvelError> {};
}

asio::awaitable<std::expected<LocalDevice, QuorvelError>> device_ensure(Quorvel& qo, std::string name)
{
    auto account = current_account(*qo.api);
    if (!account)
        co_return std::unexpected(std::move(account.error()));
    auto device = co_await ensure_device(*qo.api, account->id, name);
    if (!device)
        co_return std::unexpected(std::move(device.error()));
    co_return std::move(device->local);
}

}
