#pragma once

// Small media files made in the test, and an attachment store to put them in.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <zlib.h>

#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/ids.hpp"
#include "quorvel/attachments/store.hpp"

namespace quorvel::helper::testing {

inline void put_be32(std::string& out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// An RGB PNG of one colour.
inline std::string png(std::uint32_t width, std::uint32_t height)
{
    auto chunk = [](std::string& out, std::string const& type, std::string const& data) {
        put_be32(out, static_cast<std::uint32_t>(data.size()));
        auto body = type + data;
        out += body;
        put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string header;
    put_be32(header, width);
    put_be32(header, height);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (std::uint32_t x = 0; x < width; ++x)
            raw += "\x20\x80\xe0";
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<Bytef const*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

// The start of an RGB PNG whose header claims `width` x `height` pixels, with a few rows of data behind it: what
// a decoder would allocate for is the header's word, not the file's size.
inline std::string png_header_only(std::uint32_t width, std::uint32_t height)
{
    auto whole = png(1, 1);
    // Signature (8) and the IHDR chunk (25); the size fields start right after the chunk's length and type.
    auto out = whole.substr(0, 8 + 25);
    std::string sizes;
    put_be32(sizes, width);
    put_be32(sizes, height);
    out.replace(16, 8, sizes);
    auto body = out.substr(12, 4 + 13);
    std::string crc;
    put_be32(crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size()))));
    out.replace(29, 4, crc);
    std::string rows(3 * 1024, '\0');
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<Bytef const*>(rows.data()), static_cast<uLong>(rows.size()));
    packed.resize(size);
    put_be32(out, static_cast<std::uint32_t>(packed.size()));
    auto idat = "IDAT" + packed;
    out += idat;
    put_be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(idat.data()), static_cast<uInt>(idat.size()))));
    return out;
}

// One second of silence, 8 kHz mono 16-bit.
inline std::string wav()
{
    auto le32 = [](std::string& out, std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    auto le16 = [](std::string& out, std::uint16_t v) { out.push_back(static_cast<char>(v & 0xff)); out.push_back(static_cast<char>(v >> 8)); };
    std::uint32_t data_size = 16000;
    std::string out = "RIFF";
    le32(out, 36 + data_size);
    out += "WAVEfmt ";
    le32(out, 16);
    le16(out, 1);
    le16(out, 1);
    le32(out, 8000);
    le32(out, 16000);
    le16(out, 2);
    le16(out, 16);
    out += "data";
    le32(out, data_size);
    out.append(data_size, '\0');
    return out;
}

// Stores `bytes` as a copied attachment of the project and answers its id.
inline std::string add_attachment(std::filesystem::path const& project, std::string const& extension, std::string const& kind,
    std::string const& bytes)
{
    auto root = attachment_store_root(project);
    (void)ensure_attachment_dirs(root);
    auto sha = files::sha256_hex(bytes);
    std::ofstream(stored_copy_path(root, sha, extension), std::ios::binary) << bytes;
    Entry entry;
    entry.id = new_attachment_id();
    entry.name = "file." + extension;
    entry.extension = extension;
    entry.kind = kind;
    entry.bytes = bytes.size();
    entry.sha256 = sha;
    entry.mode = "copy";
    entry.session_id = "s1";
    entry.created_ms = 1.0;
    (void)write_attachment_entry(root, entry);
    return entry.id;
}

}
