#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::updates {

// A semantic version (MAJOR.MINOR.PATCH, optional pre-release, build metadata ignored in comparisons).
struct SemVer {
    std::uint64_t major {};
    std::uint64_t minor {};
    std::uint64_t patch {};
    std::vector<std::string> pre_release;

    // Precedence as semantic versioning defines it: a pre-release sorts before its release.
    std::strong_ordering operator<=>(SemVer const& other) const;
    bool operator==(SemVer const& other) const { return (*this <=> other) == 0; }
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

}
