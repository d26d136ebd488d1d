#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "quorvel/artifacts/gate.hpp"
#include "services/state/app_handle.hpp"

namespace quorvel::commands {

// `artifact_read` for a caller that can take the file itself rather than its base64 text (the window shell
// handing a preview to its page): the same gate and limit, the file opened on the blocking pool.
asio::awaitable<Result<artifacts::PreviewFile>> artifact_open_preview(Quorvel& qo, std::string target);

}
