#pragma once

// What a process hands to the programs it runs: only what it means to. A descriptor opened without close-on-exec
// (by us or by a library) would otherwise stay open in the program, which could then read or write it.

namespace quorvel::files {

// Closes every descriptor from `first` on. System calls only, so a forked child of a threaded process may call it
// before its exec.
void close_descriptors_from(int first) noexcept;

// Marks every descriptor from `first` on close-on-exec, leaving them open: for a process whose other threads may
// still use theirs until it replaces itself with another program.
void close_on_exec_from(int first) noexcept;

}
