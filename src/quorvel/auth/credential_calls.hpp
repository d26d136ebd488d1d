#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "quorvel/api/api_context.hpp"
#include "quorvel/error.hpp"

// The credential store answers over D-Bus and may wait for a keyring unlock prompt until the artist answers:
// each call runs on the context's `credential_executor` (a pool of its own in the app), so the awaiting task
// holds no runtime thread. Without an executor the call runs in place (tests that build a context by hand).

namespace quorvel {

[[nodiscard]] asio::awaitable<Result<std::optional<std::string>>> load_credential(ApiContext& api, std::string entry);
[[nodiscard]] asio::awaitable<Result<void>> save_credential(ApiContext& api, std::string entry, std::string secret);
[[nodiscard]] asio::awaitable<Result<void>> remove_credential(ApiContext& api, std::string entry);

}
