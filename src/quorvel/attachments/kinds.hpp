#pragma once

#include <optional>
#include <string_view>

namespace quorvel {

// The kind of a lowercase extension ("image", "video", "audio", "document", "model", "native"); none when it
// cannot be attached. Exact and case-sensitive.
std::optional<std::string_view> attachment_kind(std::string_view extension);

// The media type of an extension; "application/octet-stream" for those without a more precise one.
std::string_view attachment_media_type(std::string_view extension);

}
