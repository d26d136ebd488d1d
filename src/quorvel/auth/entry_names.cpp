#include "quorvel/auth/entry_names.hpp"

#include <fmt/format.h>

namespace quorvel {

std::string api_identity(url::Url const& base)
{
    std::uint16_t port = base.port.value_or(url::default_port(base.scheme).value_or(0));
    std::string_view path = base.path;
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return fmt::format("{}://{}:{}{}", base.scheme, base.host.value_or(""), port, path);
}

std::string refresh_token_key(url::Url const& base)
{
    return fmt::format("refresh-token@{}", api_identity(base));
}

std::string device_key(url::Url const& base, std::string_view account_id)
{
    return fmt::format("device@{}#{}", api_identity(base), account_id);
}

}
