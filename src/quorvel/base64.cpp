#include "quorvel/base64.hpp"

#include <array>
#include <cstdint>

#include "quorvel/large_buffer.hpp"

namespace quorvel {

namespace {

constexpr std::string_view STANDARD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<signed char, 256> values_of(std::string_view alphabet)
{
    std::array<signed char, 256> values {};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return values;
}

constexpr auto STANDARD_VALUES = values_of(STANDARD_ALPHABET);
constexpr auto URL_VALUES = values_of(URL_ALPHABET);

}

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    auto const size = (bytes.size() + 2) / 3 * 4;
    reserve_large(out, size);
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    out.resize_and_overwrite(size, [&](char* to, std::size_t) {
        std::size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            std::uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
            *to++ = STANDARD_ALPHABET[(n >> 18) & 63];
            *to++ = STANDARD_ALPHABET[(n >> 12) & 63];
            *to++ = STANDARD_ALPHABET[(n >> 6) & 63];
            *to++ = STANDARD_ALPHABET[n & 63];
        }
        auto left = bytes.size() - i;
        if (left > 0) {
            std::uint32_t n = byte(i) << 16;
            if (left == 2)
                n |= byte(i + 1) << 8;
            *to++ = STANDARD_ALPHABET[(n >> 18) & 63];
            *to++ = STANDARD_ALPHABET[(n >> 12) & 63];
            *to++ = left == 2 ? STANDARD_ALPHABET[(n >> 6) & 63] : '=';
            *to++ = '=';
        }
        return size;
    });
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Form form)
{
    auto const& values = form == Base64Form::Standard ? STANDARD_VALUES : URL_VALUES;
    auto data = text;
    if (form == Base64Form::Standard) {
        if (text.size() % 4 != 0)
            return std::nullopt;
        if (data.ends_with("=="))
            data.remove_suffix(2);
        else if (data.ends_with('='))
            data.remove_suffix(1);
    }
    // One character left over in a group carries less than a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : data) {
        auto value = values[static_cast<unsigned char>(c)];
        if (value < 0)
            return std::nullopt; // "=" inside the text lands here too
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if ((buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return out;
}

}
