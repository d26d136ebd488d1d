#include "quorvel/updates/minisign.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace quorvel::updates {

namespace {

    constexpr std::size_t KEY_BYTES = 2 + 8 + 32;
    constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;
    constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
    constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

    bool sodium_ready()
    {
        // sodium_init may run from any thread and more than once; a negative answer means no usable library.
        static bool const ok = sodium_init() >= 0;
        return ok;
    }

    std::unexpected<SignatureError> refuse(SignatureProblem problem, std::string description)
    {
        return std::unexpected(SignatureError { problem, std::move(description) });
    }

    std::string_view trim_space(std::string_view text)
    {
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Standard alphabet with padding; nothing may follow the encoded text but white space.
    std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
    {
        text = trim_space(text);
        std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
        std::size_t length = 0;
        char const* end = nullptr;
        if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, &end,
                sodium_base64_VARIANT_ORIGINAL)
                != 0
            || end != text.data() + text.size())
            return std::nullopt;
        bytes.resize(length);
        return bytes;
    }

    std::vector<std::string_view> split_lines(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            auto end = text.find('\n');
            auto line = text.substr(0, end);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return lines;
    }

    // The decoded text of a minisign file: its lines, without the base64 layer the manifest and the build use.
    std::expected<std::string, SignatureError> decode_file_text(std::string_view text, char const* what)
    {
        auto decoded = decode_base64(text);
        if (!decoded)
            return refuse(SignatureProblem::Undecodable, fmt::format("the {} is not base64 text", what));
        return std::string(decoded->begin(), decoded->end());
    }

}

std::expected<MinisignPublicKey, SignatureError> parse_minisign_public_key(std::string_view text)
{
    auto file = decode_file_text(text, "public key");
    if (!file)
        return std::unexpected(std::move(file.error()));
    auto lines = split_lines(*file);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX))
        return refuse(SignatureProblem::Malformed, "the public key is not a minisign public-key file");
    auto bytes = decode_base64(lines[1]);
    if (!bytes || bytes->size() != KEY_BYTES)
        return refuse(SignatureProblem::Malformed, "the public key line is not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return refuse(SignatureProblem::Unsupported, "the public key is not an Ed25519 key");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

std::expected<std::string, SignatureError> verify_minisign(
    MinisignPublicKey const& key, std::string_view signature, std::string_view data)
{
    if (!sodium_ready())
        return refuse(SignatureProblem::Mismatch, "the signature library could not be initialised");
    auto file = decode_file_text(signature, "signature");
    if (!file)
        return std::unexpected(std::move(file.error()));
    auto lines = split_lines(*file);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
        return refuse(SignatureProblem::Malformed, "the signature is not a minisign signature file");
    auto body = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    if (!body || body->size() != SIGNATURE_BYTES || !global || global->size() != crypto_sign_BYTES)
        return refuse(SignatureProblem::Malformed, "the signature lines are not minisign signatures");

    // "Ed" signs the raw file and is the legacy form; only the prehashed "ED" form is accepted.
    if ((*body)[0] != 'E' || (*body)[1] != 'D')
        return refuse(SignatureProblem::Unsupported, "the signature uses an unsupported or legacy algorithm");
    if (std::memcmp(body->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return refuse(SignatureProblem::OtherKey, "the signature was made with another key");

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest {};
    crypto_generichash(
        digest.data(), digest.size(), reinterpret_cast<unsigned char const*>(data.data()), data.size(), nullptr, 0);
    std::uint8_t const* signature_bytes = body->data() + 10;
    if (crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data()) != 0)
        return refuse(SignatureProblem::Mismatch, "the file does not match its signature");

    // The trusted comment is covered by the global signature over the file signature and the comment text.
    auto comment = lines[2].substr(TRUSTED_PREFIX.size());
    std::vector<std::uint8_t> signed_comment(signature_bytes, signature_bytes + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return refuse(SignatureProblem::Mismatch, "the trusted comment does not match its signature");
    return std::string(comment);
}

std::string key_id_text(MinisignPublicKey const& key)
{
    std::string text;
    // Stored little-endian; minisign prints it as a 64-bit number.
    for (auto it = key.key_id.rbegin(); it != key.key_id.rend(); ++it)
        text += fmt::format("{:02X}", *it);
    return text;
}

}
