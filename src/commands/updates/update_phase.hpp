#pragma once

#include <memory>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/state/quorvel.hpp"

namespace quorvel::commands {

inline constexpr std::string_view UPDATES_LOG = "quorvel_lib::commands::updates";
inline constexpr char const* NOT_SELF_UPDATING = "This build does not update itself.";

// Stores the new phase, then announces it with the lock released.
void set_update_phase(UpdateState& updates, UpdatePhase const& phase);

// The work `update_download` starts once it has set checking: check, download with progress, verify, and
// leave the phase at ready or failed. Never throws.
asio::awaitable<void> run_update_download(std::shared_ptr<AppHandle> app);

}
