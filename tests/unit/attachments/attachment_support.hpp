#pragma once

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "quorvel/attachments/entry.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/store.hpp"

// Fixture helpers shared by the attachment tests: files with chosen bytes and times, and entries by hand.

namespace quorvel::testing {

inline void write_bytes(std::filesystem::path const& path, std::string const& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out { path, std::ios::binary | std::ios::trunc };
    out << bytes;
}

inline std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Sets the modification time to whole `seconds` since 1970 (negative: before it).
inline void set_mtime(std::filesystem::path const& path, long seconds)
{
    struct timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

inline long mtime_of(std::filesystem::path const& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mtim.tv_sec;
}

inline std::string digest_of(std::string const& bytes)
{
    return files::sha256_hex(bytes);
}

// A copy entry of `bytes` under `id`, with its stored copy in place.
inline Entry stored_entry(std::filesystem::path const& root, std::string const& id, std::string const& bytes,
    std::string const& extension = "png", std::string const& session = "11111111-2222-4333-8444-555555555555",
    double created_ms = 1000.0)
{
    Entry entry { .id = id, .name = "file." + extension, .extension = extension, .kind = "image",
        .bytes = bytes.size(), .sha256 = digest_of(bytes), .mode = "copy", .session_id = session,
        .created_ms = created_ms };
    EXPECT_TRUE(ensure_attachment_dirs(root).has_value());
    write_bytes(stored_copy_path(root, entry.sha256, extension), bytes);
    EXPECT_TRUE(write_attachment_entry(root, entry).has_value());
    return entry;
}

}
