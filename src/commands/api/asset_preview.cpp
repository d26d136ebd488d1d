#include "generated/command_bodies.hpp"

#include "services/state/quorvel.hpp"
#include "quorvel/api/asset_preview.hpp"

namespace quorvel::commands {

asio::awaitable<std::expected<AssetPreview, QuorvelError>> asset_preview(Quorvel& qo, std::string asset_id)
{
    co_return co_await load_asset_preview(*qo.api, std::move(asset_id));
}

}
