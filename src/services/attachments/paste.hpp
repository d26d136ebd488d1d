#pragma once

#include <cstddef>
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
// The failure line of a paste whose clipboard got a new copy before the image of its own copy was read.
inline constexpr char const* CLIPBOARD_CHANGED_WHILE_READ = "The clipboard changed while the copied image was read.";

// How many pastes at once may hold a clipboard image, from its read through its decoding to its storage; later
// pastes wait their turn before they read it. The app then holds at most this many images' bytes (each at most
// MAX_CLIPBOARD_IMAGE_BYTES) and runs at most this many decoding tools.
inline constexpr std::size_t MAX_IMAGE_PASTES_AT_ONCE = 2;

// Reads the clipboard anew: copied files are imported like picked ones (at most 20), else an image is stored as a
// PNG, else nothing is attached. The clipboard is read through `reader`; an image is turned into PNG by `tool` in a
// child process; file work runs on the blocking pool.
asio::awaitable<Result<ClipboardPaste>> read_clipboard_for_paste(
    platform::ClipboardReader& reader, std::filesystem::path root, std::string session_id, ClipboardImageTool tool);

// The clipboard's file list as paths worth importing: absolute ones that lead somewhere (links followed).
std::vector<std::filesystem::path> pastable_paths(std::vector<std::string> const& listed);

}
