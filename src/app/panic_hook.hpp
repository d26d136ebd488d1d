#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>

namespace quorvel {

struct PanicLocation {
    std::string file;
    std::uint32_t line { 0 };
    std::uint32_t column { 0 };
};

// What ended the process: where (known for `panic`, not for an uncaught exception) and why, when it is a text.
struct PanicInfo {
    std::optional<PanicLocation> location;
    std::optional<std::string> payload;
};

// "panicked at file:line:column", then ":\n" and the payload when there is one.
std::string panic_log_message(PanicInfo const& info);

// Wraps the current terminate handler: every termination (an uncaught exception on any thread, `panic`,
// std::terminate) is logged at error level under `quorvel_lib` once logging is initialised, then handed to
// the previous handler. Installs once; later calls do nothing. Call first thing in `run`.
void install_panic_hook();

// Ends the process for a broken start-up or invariant: reports the message on standard error with its
// location, then terminates through the hook.
[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

}
