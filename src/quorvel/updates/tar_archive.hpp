#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::updates {

struct TarEntry {
    enum class Type {
        File,
        Directory,
    };
    Type type { Type::File };
    // Relative, "/"-separated, without "." or ".." components or a trailing "/".
    std::string path;
    bool executable { false };
    // Points into the archive passed to `read_tar`.
    std::string_view data;
};

// Reads a POSIX ustar archive held in memory. Only regular files and folders are accepted: links, devices,
// absolute paths and ".." components are refused, so unpacking can never reach outside its folder.
[[nodiscard]] std::expected<std::vector<TarEntry>, std::string> read_tar(std::string_view archive);

}
