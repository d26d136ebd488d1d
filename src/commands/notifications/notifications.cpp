#include "generated/command_bodies.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view LOG = "quorvel_lib::commands::notifications";

}

asio::awaitable<std::expected<void, std::string>> send_native_notification(
    AppHandle& app, std::string title, std::optional<std::string> body)
{
    log::info(LOG, "Sending native notification: {}", title);
    auto shown = app.notification_service()->show(Notification { std::move(title), std::move(body) });
    if (!shown) {
        log::error(LOG, "Failed to send native notification: {}", shown.error());
        co_return std::unexpected(fmt::format("Failed to send notification: {}", shown.error()));
    }
    log::info(LOG, "Native notification sent successfully");
    co_return std::expected<void, std::string> {};
}

}
