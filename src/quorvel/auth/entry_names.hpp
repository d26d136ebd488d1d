#pragma once

#include <string>
#include <string_view>

#include "quorvel/url/whatwg_url.hpp"

namespace quorvel {

// "{scheme}://{host}:{port}{path}" with the scheme's default port and no trailing '/', so that two API
// endpoints never share an entry.
std::string api_identity(url::Url const& base);
std::string refresh_token_key(url::Url const& base);
std::string device_key(url::Url const& base, std::string_view account_id);

}
