#include <gtest/gtest.h>

#include "quorvel/updates/release_manifest.hpp"
#include "quorvel/updates/semver.hpp"
#include "quorvel/updates/tar_archive.hpp"
#include "quorvel/updates/updater.hpp"
#include "release_fixture.hpp"

namespace quorvel {
namespace {

    using updates::UpdaterFailure;

    TEST(SemVer, OrdersByPrecedence)
    {
        struct Case {
            char const* lower;
            char const* higher;
        };
        constexpr Case cases[] = {
            { "0.1.77", "0.1.78" },
            { "0.9.0", "0.10.0" }, // numbers, not text
            { "1.9.9", "2.0.0" },
            { "1.0.0-rc.1", "1.0.0" },               // a pre-release precedes its release
            { "1.0.0-alpha", "1.0.0-alpha.1" },      // more identifiers win when the rest is equal
            { "1.0.0-alpha.1", "1.0.0-alpha.beta" }, // numeric identifiers precede alphanumeric ones
            { "1.0.0-beta.2", "1.0.0-beta.11" },     // numeric identifiers compare as numbers
            { "1.0.0-beta.11", "1.0.0-rc.1" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} < {}", c.lower, c.higher));
            auto lower = updates::parse_semver(c.lower);
            auto higher = updates::parse_semver(c.higher);
            ASSERT_TRUE(lower && higher);
            EXPECT_TRUE(*lower < *higher);
            EXPECT_TRUE(*higher > *lower);
        }
        // Build metadata does not count.
        EXPECT_TRUE(*updates::parse_semver("1.2.3+build.7") == *updates::parse_semver("1.2.3"));
    }

    TEST(SemVer, RefusesWhatIsNotASemanticVersion)
    {
        for (char const* text : { "", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+",
                 "1.0.0-a..b", "1.x.0", "99999999999999999999.0.0" }) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(updates::parse_semver(text).has_value());
        }
    }

    TEST(ReleaseManifest, ReadsTheEntryOfThisPlatform)
    {
        struct Case {
            char const* name;
            std::string body;
            std::optional<UpdaterFailure> failure;
            std::string url = {};
        };
        Case const cases[] = {
            { "top-level entry", R"({"version":"1.2.0","url":"https://x/top","signature":"c2ln"})", {},
                "https://x/top" },
            { "platform entry", R"({"version":"1.2.0","notes":"n","pub_date":"2026-12-01T10:00:00Z",
            "platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"},"linux-x86_64":{"url":"https://x/l","signature":"s"}}})",
                {}, "https://x/l" },
            { "offset date",
                R"({"version":"1.2.0","pub_date":"2026-12-01T10:00:00.5+01:00","url":"https://x/a","signature":"s"})",
                {}, "https://x/a" },
            { "no entry for this platform",
                R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"https://x/w","signature":"s"}}})",
                UpdaterFailure::NoPlatformEntry },
            { "entry without a signature", R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://x/l"}}})",
                UpdaterFailure::Other },
            { "no url at all", R"({"version":"1.2.0"})", UpdaterFailure::Other },
            { "not JSON", "<html>", UpdaterFailure::Other },
            { "not an object", "[]", UpdaterFailure::Other },
            { "version not semantic", R"({"version":"latest","url":"https://x/a","signature":"s"})",
                UpdaterFailure::Other },
            { "date not RFC 3339", R"({"version":"1.2.0","pub_date":"yesterday","url":"https://x/a","signature":"s"})",
                UpdaterFailure::Other },
            { "notes not text", R"({"version":"1.2.0","notes":5,"url":"https://x/a","signature":"s"})",
                UpdaterFailure::Other },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto manifest = updates::parse_release_manifest(c.body, "linux-x86_64");
            if (c.failure) {
                ASSERT_FALSE(manifest.has_value());
                EXPECT_EQ(manifest.error().failure, *c.failure) << manifest.error().description;
            } else {
                ASSERT_TRUE(manifest.has_value()) << manifest.error().description;
                EXPECT_EQ(manifest->url, c.url);
                EXPECT_EQ(manifest->version, "1.2.0");
            }
        }
    }

    TEST(ReleaseManifest, PrefersTheEntryOfTheInstallerKind)
    {
        auto body = R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://x/plain","signature":"s"},
        "linux-x86_64-tar":{"url":"https://x/tar","signature":"s"}}})";
        EXPECT_EQ(updates::parse_release_manifest(body, "linux-x86_64", "tar")->url, "https://x/tar");
        EXPECT_EQ(updates::parse_release_manifest(body, "linux-x86_64", "deb")->url, "https://x/plain");
    }

    TEST(SignedVersion, MustNameTheOfferedVersionExactlyOnce)
    {
        struct Case {
            char const* comment;
            char const* problem; // empty: accepted
        };
        constexpr Case cases[] = {
            { "version:9.0.0", "" },
            { "timestamp:1765700000\tfile:quorvel-9.0.0-linux-x86_64.tar\tversion:9.0.0", "" },
            { "  version:9.0.0  ", "" },
            // Build metadata is part of the signed text: another build is another package.
            { "version:9.0.0+evil", "the signature is for version 9.0.0+evil, not the offered one" },
            { "version:9.0.0+build.4", "the signature is for version 9.0.0+build.4, not the offered one" },
            { "version:0.1.9", "the signature is for version 0.1.9, not the offered one" },
            { "version:9.0.0-rc.1", "the signature is for version 9.0.0-rc.1, not the offered one" },
            { "timestamp:1765700000\tfile:quorvel-9.0.0-linux-x86_64.tar", "the signature names no version" },
            { "", "the signature names no version" },
            { "release version: 9.0.0", "the signature names \"\", which is not a version" },
            { "version:v9.0.0", "the signature names \"v9.0.0\", which is not a version" },
            { "version:0.1.9 version:9.0.0", "the signature names more than one version" },
            { "subversion:9.0.0", "the signature names no version" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.comment);
            auto problem = updates::signed_version_problem(c.comment, "9.0.0");
            EXPECT_EQ(problem.value_or(""), c.problem);
        }
        // A manifest that lists a build is matched by that build only.
        EXPECT_FALSE(updates::signed_version_problem("version:9.0.0+build.4", "9.0.0+build.4").has_value());
        EXPECT_EQ(updates::signed_version_problem("version:9.0.0", "9.0.0+build.4").value_or(""),
            "the signature is for version 9.0.0, not the offered one");
    }

    TEST(UpdateFailureReason, FollowsTheStep)
    {
        struct Case {
            UpdaterFailure failure;
            UpdateFailure download;
            UpdateFailure install;
        };
        constexpr Case cases[] = {
            { UpdaterFailure::NoManifest, UpdateFailure::Unavailable, UpdateFailure::Unavailable },
            { UpdaterFailure::NoPlatformEntry, UpdateFailure::Unavailable, UpdateFailure::Unavailable },
            { UpdaterFailure::Signature, UpdateFailure::Signature, UpdateFailure::Signature },
            { UpdaterFailure::Transport, UpdateFailure::Network, UpdateFailure::Network },
            { UpdaterFailure::DownloadStatus, UpdateFailure::Network, UpdateFailure::Network },
            { UpdaterFailure::Other, UpdateFailure::Network, UpdateFailure::Install },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.failure));
            EXPECT_EQ(updates::download_failure_reason(c.failure), c.download);
            EXPECT_EQ(updates::install_failure_reason(c.failure), c.install);
        }
    }

    // Feeds `size` bytes in pieces of `piece` and answers the counts at which progress was published.
    std::vector<std::uint64_t> published(std::uint64_t size, std::uint64_t piece, std::optional<std::uint64_t> total)
    {
        updates::DownloadProgress progress;
        std::vector<std::uint64_t> counts;
        for (std::uint64_t sent = 0; sent < size; sent += piece) {
            if (progress.add(std::min(piece, size - sent), total))
                counts.push_back(progress.downloaded());
        }
        return counts;
    }

    TEST(DownloadProgress, PublishesEachWholePercentOfAKnownSize)
    {
        auto counts = published(1'000'000, 1'000, 1'000'000);
        ASSERT_EQ(counts.size(), 100u);
        EXPECT_EQ(counts.front(), 10'000u);
        EXPECT_EQ(counts.back(), 1'000'000u);
        for (std::size_t i = 0; i < counts.size(); ++i)
            EXPECT_EQ(counts[i], (i + 1) * 10'000) << i;

        // Pieces larger than a percent publish once per piece, not once per percent crossed.
        EXPECT_EQ(published(1'000'000, 250'000, 1'000'000),
            (std::vector<std::uint64_t> { 250'000, 500'000, 750'000, 1'000'000 }));
    }

    TEST(DownloadProgress, PublishesEvery512KiBWithoutAKnownSize)
    {
        constexpr std::uint64_t BLOCK = 524'288;
        for (std::optional<std::uint64_t> total : { std::optional<std::uint64_t>(), std::optional<std::uint64_t>(0) }) {
            SCOPED_TRACE(total ? "length 0" : "no length");
            auto counts = published(3 * BLOCK + 10, 1'000, total);
            ASSERT_EQ(counts.size(), 3u);
            for (std::size_t i = 0; i < counts.size(); ++i) {
                // The first count at or past each block boundary, each boundary once.
                EXPECT_GE(counts[i], (i + 1) * BLOCK);
                EXPECT_LT(counts[i] - 1'000, (i + 1) * BLOCK);
            }
        }
    }

    // One ustar header with a correct checksum, for archives tar itself would never write.
    std::string ustar_header(std::string const& name, char type, std::size_t size)
    {
        std::string header(512, '\0');
        header.replace(0, name.size(), name);
        header.replace(100, 7, "0000644");
        auto size_text = fmt::format("{:011o}", size);
        header.replace(124, 11, size_text);
        header[156] = type;
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        header.replace(148, 8, "        ");
        unsigned sum = 0;
        for (unsigned char c : header)
            sum += c;
        header.replace(148, 7, fmt::format("{:06o}", sum) + '\0');
        return header;
    }

    std::string archive_of(std::string const& header, std::string const& body = {})
    {
        std::string data = header + body;
        data.resize((data.size() + 511) / 512 * 512, '\0');
        return data + std::string(1024, '\0');
    }

    TEST(TarArchive, ReadsFilesFoldersAndTheExecutableBit)
    {
        auto archive = testing::make_tar(testing::install_tree("2.0.0"));
        auto entries = updates::read_tar(archive);
        ASSERT_TRUE(entries.has_value()) << entries.error();
        std::map<std::string, updates::TarEntry> by_path;
        for (auto const& entry : *entries)
            by_path[entry.path] = entry;
        ASSERT_TRUE(by_path.contains("quorvel"));
        EXPECT_TRUE(by_path["quorvel"].executable);
        EXPECT_EQ(by_path["quorvel"].data, "#!/bin/sh\necho 2.0.0\n");
        EXPECT_FALSE(by_path["resources/legal/LICENSE.txt"].executable);
        EXPECT_EQ(by_path["resources/legal/LICENSE.txt"].data, "part of 2.0.0");
        EXPECT_EQ(by_path["resources"].type, updates::TarEntry::Type::Directory);
        EXPECT_FALSE(by_path.contains("")); // "./" itself is no entry
    }

    TEST(TarArchive, RefusesEntriesThatCouldEscapeOrAreNotPlain)
    {
        std::string damaged = archive_of(ustar_header("file", '0', 1), "x");
        damaged[0] = 'g'; // the checksum no longer matches
        struct Case {
            char const* name;
            std::string archive;
        };
        Case const cases[] = {
            { "parent folder", archive_of(ustar_header("../evil", '0', 1), "x") },
            { "parent folder inside", archive_of(ustar_header("a/../../evil", '0', 1), "x") },
            { "absolute path", archive_of(ustar_header("/etc/evil", '0', 1), "x") },
            { "symbolic link", archive_of(ustar_header("link", '2', 0)) },
            { "hard link", archive_of(ustar_header("link", '1', 0)) },
            { "device", archive_of(ustar_header("dev", '3', 0)) },
            { "damaged header", damaged },
            { "not an archive", std::string(2048, 'x') },
            { "cut inside a file", (ustar_header("file", '0', 5000) + std::string(512, 'x')) },
            { "no end marker", ustar_header("file", '0', 1) + std::string(512, 'x') },
            { "empty", "" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_FALSE(updates::read_tar(c.archive).has_value());
        }
    }

}
}
