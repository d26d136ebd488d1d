#include <gtest/gtest.h>

#include "config/app_identity.hpp"
#include "quorvel/updates/minisign.hpp"
#include "release_fixture.hpp"

namespace quorvel {
namespace {

    using testing::SigningKey;
    using updates::SignatureProblem;

    // The signature file with its trusted comment line replaced, re-encoded as the manifest carries it.
    std::string with_trusted_comment(std::string const& signature, std::string const& comment)
    {
        std::string file(signature.size(), '\0');
        std::size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), signature.data(),
            signature.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        file.resize(length);
        // At a line start: the untrusted comment's label ends with the same words.
        auto start = file.find("\ntrusted comment: ") + 1;
        auto end = file.find('\n', start);
        file.replace(start, end - start, "trusted comment: " + comment);
        return testing::to_base64(file);
    }

    TEST(Minisign, BuiltInKeyIsAnEd25519Key)
    {
        auto key = updates::parse_minisign_public_key(config::UPDATER_PUBKEY);
        ASSERT_TRUE(key.has_value()) << key.error().description;
        // The id minisign printed in the key file's comment.
        EXPECT_EQ(updates::key_id_text(*key), "4314D9EA18BED2D7");
    }

    TEST(Minisign, RefusesKeysThatAreNotMinisignKeys)
    {
        struct Case {
            char const* name;
            std::string text;
            SignatureProblem problem;
        };
        Case const cases[] = {
            { "not base64", "not a key!", SignatureProblem::Undecodable },
            { "empty", "", SignatureProblem::Malformed },
            { "no comment line", testing::to_base64("RWTX0r4Y6tkUQ9GhGMYdTvE4SQ+mmy0KHeTwgT/VMGnt7dtco1zXpdNt\n"),
                SignatureProblem::Malformed },
            { "key line too short", testing::to_base64("untrusted comment: x\nRWTX0r4Y6tkUQ9Gh\n"),
                SignatureProblem::Malformed },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto key = updates::parse_minisign_public_key(c.text);
            ASSERT_FALSE(key.has_value());
            EXPECT_EQ(key.error().problem, c.problem);
        }
    }

    TEST(Minisign, AcceptsOnlyTheExactFileSignedWithTheKey)
    {
        SigningKey signer;
        SigningKey stranger;
        auto key = updates::parse_minisign_public_key(signer.public_key);
        ASSERT_TRUE(key.has_value()) << key.error().description;
        std::string const package = "release package \x01\x02\x03 with binary bytes";
        auto good = signer.sign(package);

        struct Case {
            char const* name;
            std::string signature;
            std::string data;
            std::optional<SignatureProblem> problem;
        };
        std::string flipped = package;
        flipped[3] ^= 0x01;
        Case const cases[] = {
            { "valid", good, package, std::nullopt },
            { "one bit of the file changed", good, flipped, SignatureProblem::Mismatch },
            { "file cut short", good, package.substr(0, package.size() - 1), SignatureProblem::Mismatch },
            { "signed with another key", stranger.sign(package), package, SignatureProblem::OtherKey },
            { "legacy (not prehashed) signature", signer.sign(package, { .legacy = true }), package,
                SignatureProblem::Unsupported },
            { "trusted comment changed", with_trusted_comment(good, "version: 99.0.0"), package,
                SignatureProblem::Mismatch },
            { "signature text not base64", "%%% not base64 %%%", package, SignatureProblem::Undecodable },
            { "base64 of something else", testing::to_base64("hello\nworld\n"), package, SignatureProblem::Malformed },
            { "empty signature", "", package, SignatureProblem::Malformed },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto verified = updates::verify_minisign(*key, c.signature, c.data);
            if (!c.problem) {
                ASSERT_TRUE(verified.has_value()) << verified.error().description;
                EXPECT_EQ(*verified, "quorvel test release"); // the comment the signer vouched for
                continue;
            }
            ASSERT_FALSE(verified.has_value());
            EXPECT_EQ(verified.error().problem, *c.problem) << verified.error().description;
        }
    }

}
}
