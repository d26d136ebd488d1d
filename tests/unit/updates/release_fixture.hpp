#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <sodium.h>

#include "quorvel/updates/release_layout.hpp"
#include "support/test_app.hpp"

namespace quorvel::testing {

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in { path, std::ios::binary };
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline void write_file(std::filesystem::path const& path, std::string_view bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out { path, std::ios::binary };
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string to_base64(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
        sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

inline int run_quietly(std::string const& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A minisign key pair made by the minisign program, so our verifier is checked against the real tool.
class SigningKey {
public:
    SigningKey()
    {
        EXPECT_EQ(
            run_quietly(fmt::format("minisign -G -W -p '{}' -s '{}'", public_path().string(), secret_path().string())),
            0);
        public_key = to_base64(read_file(public_path()));
    }

    struct Options {
        bool legacy = false;
        std::string trusted_comment = "quorvel test release";
    };

    // The base64 form of the ".minisig" file of `bytes`, as a release manifest carries it.
    std::string sign(std::string_view bytes, Options const& options) const
    {
        auto file = m_dir.path() / "package";
        auto signature = m_dir.path() / "package.minisig";
        write_file(file, bytes);
        std::filesystem::remove(signature);
        auto command = fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t '{}'", options.legacy ? "-l" : "",
            secret_path().string(), file.string(), signature.string(), options.trusted_comment);
        EXPECT_EQ(run_quietly(command), 0) << command;
        return to_base64(read_file(signature));
    }
    std::string sign(std::string_view bytes) const { return sign(bytes, Options {}); }
    // Signed as a release is: the trusted comment names the version the package is.
    std::string sign_release(std::string_view bytes, std::string const& version) const
    {
        return sign(bytes, { .trusted_comment = "version:" + version });
    }

    std::string public_key;
    // The secret key file, for signing with the minisign program directly (as a release is signed).
    std::filesystem::path secret_path() const { return m_dir.path() / "key.sec"; }

private:
    std::filesystem::path public_path() const { return m_dir.path() / "key.pub"; }
    TempDir m_dir;
};

struct TreeFile {
    std::string content;
    bool executable = false;
};

// An uncompressed ustar archive of `files`, made by tar itself.
inline std::string make_tar(std::map<std::string, TreeFile> const& files)
{
    TempDir dir;
    auto root = dir.path() / "tree";
    std::filesystem::create_directories(root);
    for (auto const& [path, file] : files) {
        write_file(root / path, file.content);
        if (file.executable)
            std::filesystem::permissions(
                root / path, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    }
    auto archive = dir.path() / "package.tar";
    EXPECT_EQ(run_quietly(fmt::format("tar --format=ustar -C '{}' -cf '{}' .", root.string(), archive.string())), 0);
    return read_file(archive);
}

// A whole installation: every file of the release layout, each naming its release (the marker stays empty).
inline std::map<std::string, TreeFile> install_tree(std::string const& release)
{
    std::map<std::string, TreeFile> tree;
    for (auto const& file : updates::RELEASE_FILES)
        tree[std::string(file.path)] = { file.program ? "#!/bin/sh\necho " + release + "\n" : "part of " + release, file.program };
    tree[".quorvel-install"].content.clear();
    return tree;
}

}
