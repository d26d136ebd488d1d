#pragma once

#include <chrono>
#include <memory>

#include <asio/any_io_executor.hpp>

#include "quorvel/api/api_context.hpp"

namespace quorvel {

// Starts the background renewal task: every `period`, a token inside the background margin is renewed.
// The task ends once the API context is gone.
void start_token_renewal(asio::any_io_executor executor, std::weak_ptr<ApiContext> api, std::chrono::milliseconds period);

}
