#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "services/state/runtime.hpp"
#include "generated/types.hpp"
#include "platform/clipboard.hpp"
#include "services/attachments/clipboard_image_child.hpp"
#include "quorvel/error.hpp"

// Attaching what the artist pasted: the clipboard's files or image, and image bytes sent by the page.

namespace quorvel {

// The failure line of a clipboard image whose decoding ran past its CPU cap or the time limit.
inline constexpr char const* COPIED_IMAGE_TOO_SLOW = "The copied image took too long to read.";

// Reads the clipboard anew: copied files are imported like picked ones (at most 20), else an image is stored as a
// PNG, else nothing is attached. The clipboard is read through `reader`; an image is turned into PNG by `tool` in a
// child process; file work runs on the blocking pool.
asio::awaitable<Result<ClipboardPaste>> read_clipboard_for_paste(
    platform::ClipboardReader& reader, std::filesystem::path root, std::string session_id, ClipboardImageTool tool);

// The clipboard's file list as paths worth importing: absolute ones that lead somewhere (links followed).
std::vector<std::filesystem::path> pastable_paths(std::vector<std::string> const& listed);

}
