#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/clipboard_image.hpp"

// A clipboard image turned into PNG by the decoding tool, in a child process awaited on the event loop: no thread
// of the app decodes it or waits for it, and what the decoder takes stays in the child.

namespace quorvel {

struct ClipboardImageTool {
    // The tool's path; none when this build has no resources folder.
    std::optional<std::filesystem::path> program;
    // Past it the tool's process group is killed and the image is too slow: the last resort.
    std::chrono::milliseconds time_limit { platform::CLIPBOARD_IMAGE_TIME_LIMIT };
    // Lowers the tool's own CPU cap (platform::CLIPBOARD_IMAGE_CAPS), which is what ends a slow image.
    std::optional<std::chrono::seconds> cpu_limit {};
};

// The tool of an installation's resources folder.
ClipboardImageTool clipboard_image_tool(std::optional<std::filesystem::path> const& resources_dir,
    std::chrono::milliseconds time_limit = platform::CLIPBOARD_IMAGE_TIME_LIMIT);

// The PNG of `bytes` (at most MAX_PASTED_IMAGE_BYTES), or why there is none. A tool that is missing, cannot start or
// ends any other way than its answers gives ToolFailed; one ended by its CPU cap or the time limit gives TooSlow.
asio::awaitable<std::expected<std::string, platform::ClipboardImageRefusal>> clipboard_image_png(
    ClipboardImageTool const& tool, std::string bytes);

}
