#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Reserves `size` bytes in `buffer` and, for a buffer of megabytes, asks the kernel to back it with huge pages.
// A one-pass copy that large (a preview's read, its base64) otherwise spends most of its time faulting in fresh
// pages one at a time. The advice is only a hint: where huge pages are off, nothing changes.
void reserve_large(std::string& buffer, std::size_t size);

}
