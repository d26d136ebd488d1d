#include "generated/command_bodies.hpp"

#include <fmt/format.h>

#include "services/updates/self_update.hpp"
#include "commands/updates/update_phase.hpp"
#include "config/app_identity.hpp"
#include "quorvel/api/api_client.hpp"

namespace quorvel::commands {

namespace {

    // application/x-www-form-urlencoded: alphanumerics and "*-._" stay, a space becomes "+", the rest %XX.
    std::string form_encode(std::string_view text)
    {
        std::string out;
        for (char c : text) {
            auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '*'
                || c == '-' || c == '.' || c == '_')
                out += c;
            else if (c == ' ')
                out += '+';
            else
                out += fmt::format("%{:02X}", byte);
        }
        return out;
    }

}

asio::awaitable<std::expected<nlohmann::json, QuorvelError>> update_status(AppHandle&, Quorvel& qo)
{
    if (!SELF_UPDATE_ENABLED.load())
        co_return fail(ErrorKind::Validation, NOT_SELF_UPDATING);
    std::string_view platform = config::UPDATE_PLATFORM;
    if (platform.empty())
        co_return fail(ErrorKind::Internal, "This computer's platform has no updates.");
    auto path
        = fmt::format("/v1/app/status?version={}&platform={}", form_encode(config::VERSION), form_encode(platform));
    // Asked signed out too: no access token.
    auto response = co_await api_send(*qo.api, "GET", path, std::nullopt, std::nullopt);
    if (!response)
        co_return std::unexpected(std::move(response.error()));
    co_return api_expect_success(std::move(*response));
}

}
