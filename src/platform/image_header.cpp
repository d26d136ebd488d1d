#include "platform/image_header.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace quorvel::platform {

namespace {

constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// gdk-pixbuf's header reader takes a file name: the bytes go to an anonymous memory file, never to disk.
std::optional<ImageSize> header_size_through_gdk_pixbuf(std::string_view bytes)
{
    int const fd = ::memfd_create("quorvel-image-header", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto const count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    std::optional<ImageSize> size;
    if (written == bytes.size()) {
        auto const name = "/proc/self/fd/" + std::to_string(fd);
        gint width = 0;
        gint height = 0;
        if (gdk_pixbuf_get_file_info(name.c_str(), &width, &height) && width > 0 && height > 0)
            size = ImageSize { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height) };
    }
    ::close(fd);
    return size;
}

}

std::optional<ImageSize> png_header_size(std::string_view bytes)
{
    // Signature, then the first chunk: length 13, type "IHDR", width, height.
    if (bytes.size() < 24 || !bytes.starts_with(PNG_SIGNATURE) || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return ImageSize { big_endian_32(bytes, 16), big_endian_32(bytes, 20) };
}

std::optional<ImageSize> image_header_size(std::string_view bytes)
{
    if (bytes.starts_with(PNG_SIGNATURE))
        return png_header_size(bytes);
    return header_size_through_gdk_pixbuf(bytes);
}

}
