#include "generated/command_bodies.hpp"

#include "services/state/quorvel.hpp"
#include "quorvel/api/api_proxy.hpp"

namespace quorvel::commands {

asio::awaitable<std::expected<nlohmann::json, QuorvelError>> api_request(
    Quorvel& qo, std::string method, std::string path, std::optional<nlohmann::json> body)
{
    co_return co_await proxy_api_request(*qo.api, std::move(method), std::move(path), std::move(body));
}

}
