#include "quorvel/artifacts/target.hpp"

#include <algorithm>
#include <array>

#include "quorvel/text/utf8.hpp"

namespace quorvel::artifacts {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 36> ARTIFACT_EXTENSIONS {
    "blend", "ma", "mb", "hip", "hipnc", "hiplc", "nk", "uasset", "umap", "uproject", "fbx", "obj",
    "glb", "gltf", "usd", "usda", "usdc", "usdz", "abc", "stl", "ply", "png", "jpg", "jpeg",
    "exr", "tif", "tiff", "hdr", "webp", "mov", "mp4", "json", "txt", "md", "log", "csv",
};
constexpr std::array<std::string_view, 5> PREVIEW_EXTENSIONS { "glb", "png", "jpg", "jpeg", "webp" };

constexpr std::string_view FILE_URL_PREFIX = "file://";

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte-wise, so the prefix never splits a character: bytes of a multi-byte character are never ASCII.
bool starts_with_ascii_ignoring_case(std::string_view text, std::string_view lowercase_prefix)
{
    if (text.size() < lowercase_prefix.size())
        return false;
    for (std::size_t i = 0; i < lowercase_prefix.size(); ++i) {
        if (ascii_lower(text[i]) != lowercase_prefix[i])
            return false;
    }
    return true;
}

std::optional<int> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is, as the URL standard decodes.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            auto high = hex_value(text[i + 1]);
            auto low = hex_value(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}

bool is_artifact_extension(std::string_view lowercase_extension)
{
    return std::ranges::find(ARTIFACT_EXTENSIONS, lowercase_extension) != ARTIFACT_EXTENSIONS.end();
}

bool is_preview_extension(std::string_view lowercase_extension)
{
    return std::ranges::find(PREVIEW_EXTENSIONS, lowercase_extension) != PREVIEW_EXTENSIONS.end();
}

Result<fs::path> parse_artifact_target(std::string_view target)
{
    if (!text::is_valid_utf8(target))
        return fail(ErrorKind::Validation, NOT_A_LOCAL_FILE);
    auto trimmed = text::trim(target, [](char32_t c) { return text::is_white_space(c); });
    if (trimmed.empty() || trimmed.size() > MAX_TARGET_BYTES || trimmed.find('\0') != std::string_view::npos)
        return fail(ErrorKind::Validation, NOT_A_LOCAL_FILE);

    if (starts_with_ascii_ignoring_case(trimmed, FILE_URL_PREFIX)) {
        auto parsed = url::parse(trimmed);
        if (!parsed || parsed->scheme != "file")
            return fail(ErrorKind::Validation, MALFORMED_FILE_LINK);
        // The URL standard already turns "localhost" into the empty host; the second test is for safety only.
        if (parsed->host && !parsed->host->empty() && *parsed->host != "localhost")
            return fail(ErrorKind::Validation, NETWORK_SHARE);
        auto path = file_url_to_path(*parsed);
        if (!path)
            return fail(ErrorKind::Validation, MALFORMED_FILE_LINK);
        return *path;
    }

    if (trimmed.starts_with("//") || trimmed.starts_with("\\\\"))
        return fail(ErrorKind::Validation, NETWORK_SHARE);
    if (trimmed.front() != '/')
        return fail(ErrorKind::Validation, NOT_ABSOLUTE);
    return fs::path(std::string(trimmed));
}

std::optional<fs::path> file_url_to_path(url::Url const& url)
{
    if (url.scheme != "file" || url.opaque_path || (url.host && !url.host->empty() && *url.host != "localhost"))
        return std::nullopt;
    std::string decoded = percent_decode(url.path);
    // A decoded NUL would cut the path short at the system call; bytes that are not UTF-8 name no file the
    // page could have meant.
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos
        || !text::is_valid_utf8(decoded))
        return std::nullopt;
    return fs::path(std::move(decoded));
}

std::string final_component(fs::path const& path)
{
    std::string_view text = path.native();
    std::string_view last;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto component = text.substr(start, end - start);
        if (!component.empty() && component != ".")
            last = component;
        start = end + 1;
    }
    if (last == "..")
        return {};
    return std::string(last);
}

std::string artifact_extension(fs::path const& path, UnicodeCharacters const& characters)
{
    std::string name = final_component(path);
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string_view extension = std::string_view(name).substr(dot + 1);
    if (!text::is_valid_utf8(extension))
        return {};
    std::string lowered;
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < extension.size(); offset += length) {
        auto c = text::decode_utf8(extension, offset, length);
        characters.append_lowercase(*c, lowered);
    }
    return lowered;
}

}
