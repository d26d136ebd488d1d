#include "generated/command_bodies.hpp"

#include "quorvel/recovery/recovery_files.hpp"

namespace quorvel::commands {

asio::awaitable<std::expected<void, RecoveryError>> save_emergency_data(
    AppHandle& app, std::string filename, nlohmann::json data)
{
    co_return recovery::save(app.app_data_dir(), filename, data);
}

asio::awaitable<std::expected<nlohmann::json, RecoveryError>> load_emergency_data(AppHandle& app, std::string filename)
{
    co_return recovery::load(app.app_data_dir(), filename);
}

asio::awaitable<std::expected<std::uint32_t, RecoveryError>> cleanup_old_recovery_files(AppHandle& app)
{
    co_return recovery::remove_old_files(app.app_data_dir(), std::chrono::system_clock::now());
}

}
