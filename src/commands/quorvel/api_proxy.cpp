#include "generated/command_bodies.hpp"

#include "app/quorvel.hpp"
#include "quorvel/api/api_proxy.hpp"

namespace quorvel::commands {

asio::awaitable<std::expected<nlohmann::json, QuorvelError>> api_request(
    Quorvel& qo, std::string method, std::string path, std::optional<nlohmann::json> body)
{
    co_return proxy_api_request(*qo.api, method, path, body);
}

}
