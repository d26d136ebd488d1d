#include "helper/blend_thumbnail.hpp"

#include <cstring>
#include <fstream>

#include <zlib.h>
#include <zstd.h>

namespace quorvel::helper {

namespace {

// The thumbnail block lies near the start; nothing past this is read.
constexpr std::size_t MAX_READ = 64 * 1024 * 1024;
constexpr int MAX_THUMBNAIL_SIDE = 1024;

std::uint32_t read_u32(char const* data, bool little)
{
    auto const* b = reinterpret_cast<unsigned char const*>(data);
    return little ? (b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24))
                  : ((std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]);
}

std::string read_prefix(std::filesystem::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    std::string bytes(error ? 0 : std::min<std::uintmax_t>(size, MAX_READ), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string gunzip_prefix(std::filesystem::path const& path)
{
    std::string out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return out;
    char buffer[65536];
    int n = 0;
    while (out.size() < MAX_READ && (n = gzread(file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    gzclose(file);
    return out;
}

std::string unzstd_prefix(std::string const& compressed)
{
    std::string out;
    auto* stream = ZSTD_createDStream();
    if (!stream)
        return out;
    ZSTD_initDStream(stream);
    ZSTD_inBuffer in { compressed.data(), compressed.size(), 0 };
    std::string buffer(ZSTD_DStreamOutSize(), '\0');
    while (in.pos < in.size && out.size() < MAX_READ) {
        ZSTD_outBuffer chunk { buffer.data(), buffer.size(), 0 };
        auto code = ZSTD_decompressStream(stream, &chunk, &in);
        if (ZSTD_isError(code))
            break;
        out.append(buffer.data(), chunk.pos);
        if (code == 0 && chunk.pos == 0)
            break;
    }
    ZSTD_freeDStream(stream);
    return out;
}

}

std::optional<BlendInfo> parse_blend_bytes(std::string const& bytes)
{
    if (bytes.size() < 12 || bytes.compare(0, 7, "BLENDER") != 0)
        return std::nullopt;
    std::size_t pointer = bytes[7] == '-' ? 8 : bytes[7] == '_' ? 4 : 0;
    bool little = bytes[8] == 'v';
    if (pointer == 0 || (bytes[8] != 'v' && bytes[8] != 'V'))
        return std::nullopt;
    BlendInfo info;
    info.version = std::string(1, bytes[9]) + "." + std::to_string(std::atoi(bytes.substr(10, 2).c_str()));
    std::size_t header = 4 + 4 + pointer + 4 + 4;
    std::size_t at = 12;
    while (at + header <= bytes.size()) {
        std::string_view code { bytes.data() + at, 4 };
        auto size = read_u32(bytes.data() + at + 4, little);
        auto data = at + header;
        if (code == "ENDB")
            break;
        if (code == std::string_view("TEST", 4) && size >= 8 && data + 8 <= bytes.size()) {
            auto width = static_cast<int>(read_u32(bytes.data() + data, little));
            auto height = static_cast<int>(read_u32(bytes.data() + data + 4, little));
            auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
            if (width <= 0 || height <= 0 || width > MAX_THUMBNAIL_SIDE || height > MAX_THUMBNAIL_SIDE
                || size < 8 + pixels || data + 8 + pixels > bytes.size())
                return info;
            info.thumbnail_width = width;
            info.thumbnail_height = height;
            info.thumbnail_rgba.resize(pixels);
            // Stored bottom row first.
            auto row = static_cast<std::size_t>(width) * 4;
            for (int y = 0; y < height; ++y)
                std::memcpy(info.thumbnail_rgba.data() + static_cast<std::size_t>(y) * row,
                    bytes.data() + data + 8 + static_cast<std::size_t>(height - 1 - y) * row, row);
            return info;
        }
        if (data + size < data)
            break;
        at = data + size;
    }
    return info;
}

std::optional<BlendInfo> read_blend_info(std::filesystem::path const& path)
{
    auto bytes = read_prefix(path);
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b)
        bytes = gunzip_prefix(path);
    else if (bytes.size() >= 4 && bytes.compare(0, 4, "\x28\xb5\x2f\xfd") == 0)
        bytes = unzstd_prefix(bytes);
    return parse_blend_bytes(bytes);
}

}
