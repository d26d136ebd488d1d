#pragma once

#include <string>
#include <vector>

#include "services/state/quorvel.hpp"
#include "quorvel/error.hpp"

namespace quorvel::artifacts {

// The paths of the signed-in account's project folders, most recently used first. Fails with session_expired
// when nobody is signed in. The store is copied; no lock is held afterwards.
[[nodiscard]] Result<std::vector<std::string>> artifact_roots(Quorvel& qo);

}
