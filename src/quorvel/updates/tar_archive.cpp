#include "quorvel/updates/tar_archive.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace quorvel::updates {

namespace {

    constexpr std::size_t BLOCK = 512;

    // A NUL-terminated field of a fixed width.
    std::string_view field(std::string_view header, std::size_t offset, std::size_t width)
    {
        auto text = header.substr(offset, width);
        return text.substr(0, text.find('\0'));
    }

    std::optional<std::uint64_t> octal(std::string_view header, std::size_t offset, std::size_t width)
    {
        auto text = header.substr(offset, width);
        std::uint64_t value = 0;
        bool digits = false;
        for (char c : text) {
            if (c == '\0' || c == ' ') {
                if (digits)
                    break;
                continue;
            }
            if (c < '0' || c > '7' || value > (UINT64_MAX >> 3))
                return std::nullopt;
            value = value * 8 + static_cast<std::uint64_t>(c - '0');
            digits = true;
        }
        return digits ? std::optional(value) : std::nullopt;
    }

    bool checksum_matches(std::string_view header)
    {
        auto stored = octal(header, 148, 8);
        if (!stored)
            return false;
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < BLOCK; ++i)
            sum += (i >= 148 && i < 156) ? static_cast<std::uint8_t>(' ') : static_cast<std::uint8_t>(header[i]);
        return sum == *stored;
    }

    // The cleaned relative path, or none when it would leave the archive's folder.
    std::optional<std::string> clean_path(std::string_view raw)
    {
        if (raw.empty() || raw.front() == '/')
            return std::nullopt;
        std::string path;
        while (!raw.empty()) {
            auto slash = raw.find('/');
            auto part = raw.substr(0, slash);
            raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
            if (part.empty() || part == ".")
                continue;
            if (part == "..")
                return std::nullopt;
            if (!path.empty())
                path += '/';
            path += part;
        }
        return path;
    }

    bool is_zero_block(std::string_view block) { return block.find_first_not_of('\0') == std::string_view::npos; }

}

std::expected<std::vector<TarEntry>, std::string> read_tar(std::string_view archive)
{
    std::vector<TarEntry> entries;
    std::size_t offset = 0;
    while (true) {
        if (offset + BLOCK > archive.size())
            return std::unexpected(std::string("the archive ends without its end marker"));
        auto header = archive.substr(offset, BLOCK);
        if (is_zero_block(header))
            return entries;
        if (field(header, 257, 6) != "ustar")
            return std::unexpected(fmt::format("the entry at byte {} is not a ustar header", offset));
        if (!checksum_matches(header))
            return std::unexpected(fmt::format("the header at byte {} is damaged", offset));
        auto size = octal(header, 124, 12);
        auto mode = octal(header, 100, 8);
        if (!size || !mode)
            return std::unexpected(fmt::format("the header at byte {} has no size or mode", offset));

        auto name = std::string(field(header, 0, 100));
        auto prefix = field(header, 345, 155);
        auto raw = prefix.empty() ? name : fmt::format("{}/{}", prefix, name);
        auto path = clean_path(raw);
        if (!path)
            return std::unexpected(fmt::format("the entry \"{}\" would leave the install folder", raw));

        char type = header[156];
        offset += BLOCK;
        auto padded = (*size + BLOCK - 1) / BLOCK * BLOCK;
        if (*size > archive.size() - offset || padded > archive.size() - offset)
            return std::unexpected(fmt::format("the archive ends inside \"{}\"", raw));
        if (type == '0' || type == '\0') {
            if (path->empty())
                return std::unexpected(std::string("a file entry has no name"));
            entries.push_back(TarEntry {
                TarEntry::Type::File, std::move(*path), (*mode & 0100) != 0, archive.substr(offset, *size) });
        } else if (type == '5') {
            if (!path->empty())
                entries.push_back(TarEntry { TarEntry::Type::Directory, std::move(*path), true, {} });
        } else {
            return std::unexpected(
                fmt::format("the entry \"{}\" is not a plain file or folder (type '{}')", raw, type));
        }
        offset += padded;
    }
}

}
