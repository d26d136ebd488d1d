#pragma once

#include <filesystem>
#include <optional>

namespace quorvel {

// Asks for `program` to replace this process once the application has ended normally (after an update
// has been installed). The last request wins.
void request_relaunch(std::filesystem::path program);
// The pending request, taken out; for tests and for the end of `main`.
std::optional<std::filesystem::path> take_relaunch();
// Replaces this process with the requested program, if any; returns only when there is none or exec fails.
// Call at the very end of `main`, after every clean-up, when no other thread runs.
void relaunch_if_requested();

}
