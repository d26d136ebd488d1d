#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/error.hpp"
#include "quorvel/url/whatwg_url.hpp"
#include "quorvel/workspaces/slug.hpp"

// Chat links to files the assistant produced: what a link's text may name, before anything on disk is touched.

namespace quorvel::artifacts {

// Longest link text, in bytes, after surrounding white space is removed.
inline constexpr std::size_t MAX_TARGET_BYTES = 4096;
// Largest preview handed to the page (48 MiB); a file of exactly this size is still read.
inline constexpr std::size_t MAX_PREVIEW_BYTES = 50'331'648;

inline constexpr char const* NOT_A_LOCAL_FILE = "This link is not a local file.";
inline constexpr char const* MALFORMED_FILE_LINK = "This file link is malformed.";
inline constexpr char const* NETWORK_SHARE = "Files on network shares can't be opened from a link.";
inline constexpr char const* NOT_ABSOLUTE = "Only absolute file paths can be opened.";

// Scenes, models, images, videos and text files: the only kinds a chat link may open.
bool is_artifact_extension(std::string_view lowercase_extension);
// The formats the preview panel shows (GLB and three image formats).
bool is_preview_extension(std::string_view lowercase_extension);

// The local path a link's text names: an absolute path ("/…") or a "file://" URL with an empty or "localhost"
// host. Errors are of kind validation. Nothing on disk is looked at.
[[nodiscard]] Result<std::filesystem::path> parse_artifact_target(std::string_view target);

// The path of a parsed "file://" URL without a host: its percent-decoded path, which must be UTF-8 without NUL.
std::optional<std::filesystem::path> file_url_to_path(url::Url const& url);

// The last component that names something ("/a/b/" gives "b", "/a/.." gives none); empty when there is none.
std::string final_component(std::filesystem::path const& path);

// The final component's extension lowered by Unicode rules, without the dot. None ("", ".blend", "..", "a"),
// and names that are not UTF-8, give the empty text; "name." has the empty extension too.
std::string artifact_extension(std::filesystem::path const& path, UnicodeCharacters const& characters);

}
