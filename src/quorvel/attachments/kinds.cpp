#include "quorvel/attachments/kinds.hpp"

#include <array>
#include <utility>

namespace quorvel {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

// Extension -> kind, in the order the kinds are listed to the artist.
constexpr std::array KINDS = {
    Row { "png", "image" }, Row { "jpg", "image" }, Row { "jpeg", "image" }, Row { "webp", "image" },
    Row { "gif", "image" }, Row { "tif", "image" }, Row { "tiff", "image" }, Row { "bmp", "image" },
    Row { "exr", "image" }, Row { "hdr", "image" },
    Row { "mp4", "video" }, Row { "mov", "video" }, Row { "webm", "video" }, Row { "m4v", "video" },
    Row { "mkv", "video" },
    Row { "mp3", "audio" }, Row { "wav", "audio" }, Row { "m4a", "audio" }, Row { "aac", "audio" },
    Row { "flac", "audio" }, Row { "ogg", "audio" },
    Row { "pdf", "document" }, Row { "docx", "document" }, Row { "pptx", "document" }, Row { "xlsx", "document" },
    Row { "txt", "document" }, Row { "md", "document" }, Row { "csv", "document" }, Row { "tsv", "document" },
    Row { "json", "document" }, Row { "yaml", "document" }, Row { "yml", "document" },
    Row { "glb", "model" }, Row { "gltf", "model" }, Row { "obj", "model" }, Row { "usda", "model" },
    Row { "usd", "model" }, Row { "usdc", "model" }, Row { "usdz", "model" }, Row { "fbx", "model" },
    Row { "abc", "model" }, Row { "stl", "model" }, Row { "ply", "model" },
    Row { "blend", "native" }, Row { "ma", "native" }, Row { "mb", "native" }, Row { "hip", "native" },
    Row { "hipnc", "native" }, Row { "hiplc", "native" }, Row { "nk", "native" }, Row { "uproject", "native" },
    Row { "umap", "native" },
};

// Extension -> media type; anything else is application/octet-stream.
constexpr std::array MEDIA_TYPES = {
    Row { "png", "image/png" },
    Row { "jpg", "image/jpeg" },
    Row { "jpeg", "image/jpeg" },
    Row { "webp", "image/webp" },
    Row { "gif", "image/gif" },
    Row { "tif", "image/tiff" },
    Row { "tiff", "image/tiff" },
    Row { "bmp", "image/bmp" },
    Row { "exr", "image/x-exr" },
    Row { "hdr", "image/vnd.radiance" },
    Row { "mp4", "video/mp4" },
    Row { "m4v", "video/mp4" },
    Row { "mov", "video/quicktime" },
    Row { "webm", "video/webm" },
    Row { "mkv", "video/x-matroska" },
    Row { "mp3", "audio/mpeg" },
    Row { "wav", "audio/wav" },
    Row { "m4a", "audio/aac" },
    Row { "aac", "audio/aac" },
    Row { "flac", "audio/flac" },
    Row { "ogg", "audio/ogg" },
    Row { "pdf", "application/pdf" },
    Row { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
    Row { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
    Row { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
    Row { "txt", "text/plain" },
    Row { "md", "text/markdown" },
    Row { "csv", "text/csv" },
    Row { "tsv", "text/tab-separated-values" },
    Row { "json", "application/json" },
    Row { "yaml", "application/yaml" },
    Row { "yml", "application/yaml" },
    Row { "glb", "model/gltf-binary" },
    Row { "gltf", "model/gltf+json" },
    Row { "obj", "model/obj" },
    Row { "stl", "model/stl" },
    Row { "usd", "model/vnd.usd" },
    Row { "usda", "model/vnd.usd" },
    Row { "usdc", "model/vnd.usd" },
    Row { "usdz", "model/vnd.usd" },
};

std::optional<std::string_view> look_up(auto const& rows, std::string_view extension)
{
    for (auto const& [key, value] : rows) {
        if (key == extension)
            return value;
    }
    return std::nullopt;
}

}

std::optional<std::string_view> attachment_kind(std::string_view extension)
{
    return look_up(KINDS, extension);
}

std::string_view attachment_media_type(std::string_view extension)
{
    return look_up(MEDIA_TYPES, extension).value_or("application/octet-stream");
}

}
