#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quorvel::updates {

// Why a signed file was refused. The two kinds of undecodable input are told apart because the update
// reasons differ: text that is not base64 at all, and content that is not a minisign structure.
enum class SignatureProblem {
    Undecodable, // the outer base64 text does not decode
    Malformed,   // decoded, but not a minisign key or signature
    Unsupported, // the legacy (not prehashed) algorithm or an unknown one
    OtherKey,    // signed with another key
    Mismatch,    // the file or the trusted comment does not match the signature
};

struct SignatureError {
    SignatureProblem problem;
    std::string description;
};

// An Ed25519 public key as minisign stores it: the key id names the key in signatures.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

// `text` is the base64 form of a whole minisign public-key file (comment line and key line), as the build
// embeds it; surrounding white space is ignored.
[[nodiscard]] std::expected<MinisignPublicKey, SignatureError> parse_minisign_public_key(std::string_view text);

// Checks `data` against `signature`, the base64 form of a whole ".minisig" file. Only prehashed (BLAKE2b-512)
// signatures are accepted, and the trusted comment must carry a valid global signature too. Answers the
// trusted comment (without its "trusted comment: " label), which the signer vouches for.
[[nodiscard]] std::expected<std::string, SignatureError> verify_minisign(
    MinisignPublicKey const& key, std::string_view signature, std::string_view data);

// The key id as minisign prints it (upper-case hex, most significant byte first).
std::string key_id_text(MinisignPublicKey const& key);

}
