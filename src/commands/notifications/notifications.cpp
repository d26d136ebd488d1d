#include "generated/command_bodies.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"
#include "services/state/runtime.hpp"

namespace quorvel::commands {

namespace {

constexpr std::string_view LOG = "quorvel_lib::commands::notifications";

}

asio::awaitable<std::expected<void, std::string>> send_native_notification(
    AppHandle& app, std::string title, std::optional<std::string> body)
{
    log::info(LOG, "Sending native notification: {}", title);
    // The desktop's server may take its full time-out to answer; that wait holds no runtime thread.
    auto showing = on_bus_pool("send_native_notification",
        [service = app.notification_service(), notification = Notification { title, std::move(body) }] {
            return service->show(notification);
        });
    auto outcome = co_await std::move(showing);
    auto shown = outcome.value_or(std::unexpected(std::string("the notification could not be sent")));
    if (!shown) {
        log::error(LOG, "Failed to send native notification: {}", shown.error());
        co_return std::unexpected(fmt::format("Failed to send notification: {}", shown.error()));
    }
    log::info(LOG, "Native notification sent successfully");
    co_return std::expected<void, std::string> {};
}

}
