#pragma once

#include <chrono>
#include <cstdint>

// Caps on the process that calls them, for the small processes that run decoders over files they did not make
// (the icon tool, the helper's media preparation): a file that makes a decoder take gigabytes or spin ends that
// process, not the application and not the desktop.

namespace quorvel {

struct ProcessCaps {
    // Address space the process may map beyond what it holds when capped: its libraries are mapped by then, and
    // under AddressSanitizer so are its shadow reservations, which would otherwise exceed any absolute cap.
    std::uint64_t address_space_allowance;
    // CPU time: past it SIGXCPU ends the process, and SIGKILL one second later if it caught that.
    std::chrono::seconds cpu;
};

// Sets RLIMIT_AS and RLIMIT_CPU, and RLIMIT_CORE to none (never above the limits already in force). False when
// they could not be set.
bool cap_own_resources(ProcessCaps const& caps);

}
