#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "generated/types.hpp"
#include "quorvel/error.hpp"

// Pasted images: image bytes the page sends as base64, and images read from the clipboard.

namespace quorvel {

inline constexpr std::size_t MAX_PASTED_IMAGE_BYTES = 33'554'432;
// The base64 length of the largest pasted image, tested before anything is decoded.
inline constexpr std::size_t MAX_PASTED_BASE64_CHARS = (MAX_PASTED_IMAGE_BYTES / 3 + 2) * 4;
inline constexpr char const* PASTED_TOO_LARGE = "Pasted images must be under 32 MB.";
inline constexpr char const* PASTED_DAMAGED = "The pasted image is damaged.";
inline constexpr char const* PASTED_WRONG_FORMAT = "Only PNG, JPEG and WebP images can be pasted.";

// "png", "jpg" or "webp" from the first bytes; none for any other content (GIF among them).
std::optional<std::string_view> pasted_image_extension(std::string_view bytes);

// "Pasted image <first 6 hex digits of the SHA-256 of the PNG bytes>.png".
std::string pasted_image_name(std::string_view png_bytes);

// Stores image bytes as a copied attachment of the session. The given name keeps its stem; the extension comes
// from the detected format. Blocking file work.
[[nodiscard]] Result<LocalAttachment> save_pasted_image(std::filesystem::path const& root,
    std::string const& session_id, std::string_view name, std::string_view bytes);

}
