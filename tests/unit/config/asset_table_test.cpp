#include "config/app_config.hpp"
#include "assets/asset_table.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvel;
namespace fs = std::filesystem;

fs::path const DIST = QUORVEL_WEB_DIST_DIR;

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string hash_source(std::string const& bytes)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<guchar const*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string source = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return source;
}

std::vector<std::string> dist_paths()
{
    std::vector<std::string> paths;
    for (auto const& entry : fs::recursive_directory_iterator(DIST)) {
        if (entry.is_regular_file())
            paths.push_back("/" + entry.path().lexically_relative(DIST).generic_string());
    }
    std::ranges::sort(paths);
    return paths;
}

TEST(AssetTable, ServesEveryFileWithItsExactBytes)
{
    auto expected = dist_paths();
    std::vector<std::string> table(shell::asset_paths().begin(), shell::asset_paths().end());
    EXPECT_EQ(table, expected);
    for (auto const& path : expected) {
        auto asset = shell::lookup_asset(path);
        ASSERT_TRUE(asset) << path;
        EXPECT_EQ(asset->body, read_file(DIST / path.substr(1))) << path;
        EXPECT_EQ(asset->content_type, shell::content_type_for(path));
    }
    ASSERT_TRUE(shell::lookup_asset("/index.html"));
    EXPECT_EQ(shell::lookup_asset("/index.html")->content_type, "text/html");
}

TEST(AssetTable, LooksUpExactPathsOnly)
{
    for (std::string_view path : { "/", "", "index.html", "/INDEX.HTML", "/index.html/", "//index.html",
             "/index.html?x=1", "/./index.html", "/assets/../index.html", "/missing.js", "/assets", "/assets/" })
        EXPECT_FALSE(shell::lookup_asset(path)) << path;
}

TEST(AssetTable, ContentTypesByExtension)
{
    struct Case {
        std::string_view path, type;
    };
    Case const cases[] {
        { "/index.html", "text/html" },
        { "/assets/main-B0OvbXVi.js", "text/javascript" },
        { "/assets/chunk.mjs", "text/javascript" },
        { "/assets/main-CU0epBvq.css", "text/css" },
        { "/quorvel.svg", "image/svg+xml" },
        { "/Icon512.png", "image/png" },
        { "/assets/inter-latin-wght-normal-abc.woff2", "font/woff2" },
        { "/assets/font.woff", "font/woff" },
        { "/manifest.json", "application/json" },
        { "/UPPER.JS", "text/javascript" },
        { "/README", "application/octet-stream" },
        { "/archive.tar.gz", "application/octet-stream" },
        { "/assets.js/file", "application/octet-stream" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::content_type_for(c.path), c.type) << c.path;
}

TEST(AssetTable, ScriptHashesMatchTheScripts)
{
    std::vector<std::string> expected;
    for (auto const& path : dist_paths()) {
        if (path.ends_with(".js") || path.ends_with(".mjs"))
            expected.push_back(hash_source(read_file(DIST / path.substr(1))));
    }
    std::ranges::sort(expected);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> actual(shell::script_hashes().begin(), shell::script_hashes().end());
    EXPECT_EQ(actual, expected);
}

TEST(ContentSecurityPolicy, AddsTheScriptHashesToScriptSrc)
{
    std::string hashes;
    for (auto hash : shell::script_hashes())
        hashes += " " + std::string(hash);
    EXPECT_EQ(config::content_security_policy(),
        "default-src 'self'; script-src 'self'" + hashes
            + "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
              "connect-src 'self' ipc: http://ipc.localhost blob:; object-src 'none'; base-uri 'none'; "
              "frame-ancestors 'none'; form-action 'none'");
    EXPECT_EQ(config::RELEASE_CONTENT_SECURITY_POLICY.size(), 254u);
    EXPECT_EQ(config::DEVELOPMENT_CONTENT_SECURITY_POLICY.size(), 278u);
}

TEST(ContentSecurityPolicy, HashInsertion)
{
    std::string_view const two[] { "'sha256-a'", "'sha256-b'" };
    struct Case {
        std::string_view policy, expected;
    };
    Case const cases[] {
        { "script-src 'self'", "script-src 'self' 'sha256-a' 'sha256-b'" },
        { "default-src 'self'; script-src 'self'; img-src 'self'",
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'; img-src 'self'" },
        // Only the directive itself, not a name that contains it.
        { "x-script-src 'self'; script-src-elem 'self'", "x-script-src 'self'; script-src-elem 'self'" },
        { "default-src 'self'", "default-src 'self'" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(config::with_script_hashes(c.policy, two), c.expected) << c.policy;
    EXPECT_EQ(config::with_script_hashes("script-src 'self'", {}), "script-src 'self'");
}

}
