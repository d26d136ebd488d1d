#include "quorvel/url/whatwg_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "quorvel/text/utf8.hpp"

namespace quorvel::url::detail {

using namespace std::literals;

namespace {

    // Host text: IPv4, IPv6 and the forbidden code point sets.

    bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

    bool is_forbidden_host_code_point(char32_t c)
    {
        constexpr std::u32string_view FORBIDDEN = U"\0\t\n\r #/:<>?@[\\]^|"sv;
        return FORBIDDEN.find(c) != std::u32string_view::npos;
    }

    bool is_forbidden_domain_code_point(char32_t c)
    {
        return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
    }

    std::vector<std::string_view> split_on_dots(std::string_view text)
    {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        for (std::size_t dot; (dot = text.find('.', start)) != std::string_view::npos; start = dot + 1)
            parts.push_back(text.substr(start, dot - start));
        parts.push_back(text.substr(start));
        return parts;
    }

    // Values past 2^32 are all equally invalid, so saturating keeps huge digit strings from overflowing.
    constexpr std::uint64_t IPV4_NUMBER_LIMIT = std::uint64_t { 1 } << 40;

    std::optional<std::uint64_t> parse_ipv4_number(std::string_view text)
    {
        if (text.empty())
            return std::nullopt;
        unsigned radix = 10;
        if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text.remove_prefix(2);
            radix = 16;
        } else if (text.size() >= 2 && text[0] == '0') {
            text.remove_prefix(1);
            radix = 8;
        }
        std::uint64_t value = 0;
        for (char c : text) {
            int digit = text::hex_digit_value(static_cast<unsigned char>(c));
            if (digit < 0 || static_cast<unsigned>(digit) >= radix)
                return std::nullopt;
            value = std::min(value * radix + static_cast<unsigned>(digit), IPV4_NUMBER_LIMIT);
        }
        return value;
    }

    bool ends_in_a_number(std::string_view domain)
    {
        auto parts = split_on_dots(domain);
        if (parts.back().empty()) {
            if (parts.size() == 1)
                return false;
            parts.pop_back();
        }
        std::string_view last = parts.back();
        if (!last.empty()
            && std::ranges::all_of(last, [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); }))
            return true;
        return parse_ipv4_number(last).has_value();
    }

    std::optional<std::string> parse_ipv4(std::string_view domain)
    {
        auto parts = split_on_dots(domain);
        if (parts.back().empty() && parts.size() > 1)
            parts.pop_back();
        if (parts.size() > 4)
            return std::nullopt;
        std::vector<std::uint64_t> numbers;
        for (auto part : parts) {
            auto number = parse_ipv4_number(part);
            if (!number)
                return std::nullopt;
            numbers.push_back(*number);
        }
        std::uint64_t address = numbers.back();
        if (address >= (std::uint64_t { 1 } << (8 * (5 - numbers.size()))))
            return std::nullopt;
        for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
            if (numbers[i] > 255)
                return std::nullopt;
            address += numbers[i] << (8 * (3 - i));
        }
        std::string out;
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += std::to_string((address >> shift) & 0xFF);
            if (shift > 0)
                out += '.';
        }
        return out;
    }

    using Ipv6Address = std::array<std::uint16_t, 8>;

    // Reads the dotted IPv4 tail of an IPv6 address into two pieces; `pointer` starts at its first digit.
    bool parse_embedded_ipv4(
        std::u32string_view input, std::size_t pointer, Ipv6Address& address, std::size_t& piece_index)
    {
        if (piece_index > 6)
            return false;
        int numbers_seen = 0;
        while (pointer < input.size()) {
            if (numbers_seen > 0) {
                if (input[pointer] != '.' || numbers_seen >= 4)
                    return false;
                ++pointer;
            }
            if (pointer >= input.size() || !is_ascii_digit(input[pointer]))
                return false;
            std::optional<unsigned> piece;
            for (; pointer < input.size() && is_ascii_digit(input[pointer]); ++pointer) {
                unsigned digit = input[pointer] - '0';
                if (piece == 0u)
                    return false; // A leading zero would make the number ambiguous with octal.
                piece = piece.value_or(0) * 10 + digit;
                if (*piece > 255)
                    return false;
            }
            address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *piece);
            ++numbers_seen;
            if (numbers_seen == 2 || numbers_seen == 4)
                ++piece_index;
        }
        return numbers_seen == 4;
    }

    std::optional<Ipv6Address> parse_ipv6(std::u32string_view input)
    {
        Ipv6Address address {};
        std::size_t piece_index = 0;
        std::optional<std::size_t> compress;
        std::size_t pointer = 0;
        auto at = [&](std::size_t i) { return i < input.size() ? input[i] : char32_t { 0 }; };
        if (at(0) == ':') {
            if (at(1) != ':')
                return std::nullopt;
            pointer = 2;
            compress = ++piece_index;
        }
        while (pointer < input.size()) {
            if (piece_index == 8)
                return std::nullopt;
            if (input[pointer] == ':') {
                if (compress)
                    return std::nullopt;
                ++pointer;
                compress = ++piece_index;
                continue;
            }
            unsigned value = 0;
            std::size_t length = 0;
            for (; length < 4 && text::hex_digit_value(at(pointer)) >= 0; ++length, ++pointer)
                value = value * 16 + static_cast<unsigned>(text::hex_digit_value(at(pointer)));
            if (at(pointer) == '.') {
                if (length == 0 || !parse_embedded_ipv4(input, pointer - length, address, piece_index))
                    return std::nullopt;
                break;
            }
            if (at(pointer) == ':') {
                if (++pointer >= input.size())
                    return std::nullopt;
            } else if (pointer < input.size()) {
                return std::nullopt;
            }
            address[piece_index++] = static_cast<std::uint16_t>(value);
        }
        if (compress) {
            std::size_t swaps = piece_index - *compress;
            for (piece_index = 7; piece_index != 0 && swaps > 0; --piece_index, --swaps)
                std::swap(address[piece_index], address[*compress + swaps - 1]);
        } else if (piece_index != 8) {
            return std::nullopt;
        }
        return address;
    }

    std::string serialize_ipv6(Ipv6Address const& address)
    {
        // The first longest run of two or more zero pieces becomes "::".
        std::optional<std::size_t> compress;
        std::size_t best_length = 1;
        for (std::size_t start = 0; start < 8;) {
            std::size_t end = start;
            while (end < 8 && address[end] == 0)
                ++end;
            if (end - start > best_length) {
                best_length = end - start;
                compress = start;
            }
            start = std::max(end, start + 1);
        }
        constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
        std::string out = "[";
        for (std::size_t i = 0; i < 8; ++i) {
            if (compress && i >= *compress && i < *compress + best_length) {
                if (i == *compress)
                    out += i == 0 ? "::" : ":";
                continue;
            }
            std::string piece;
            for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4)
                piece.insert(piece.begin(), HEX_DIGITS[value & 0xF]);
            out += piece;
            if (i != 7)
                out += ':';
        }
        return out + "]";
    }

    // IDNA: a table-free subset of UTS #46 mapping. Code points outside it are refused rather than guessed.

    enum class IdnaStatus {
        Valid,
        Mapped,
        Ignored,
        Unsupported,
    };

    struct IdnaMapping {
        IdnaStatus status;
        char32_t to = 0;
    };

    IdnaMapping map_latin(char32_t c)
    {
        if (c == 0xAD)
            return { IdnaStatus::Ignored }; // Soft hyphen.
        if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            return { IdnaStatus::Mapped, c + 0x20 };
        if (c >= 0xD7 && c <= 0xFF)
            return { IdnaStatus::Valid };
        if (c < 0x100 || c > 0x17F)
            return { IdnaStatus::Unsupported };
        // These map to two code points or to a different script; we leave them out.
        constexpr std::u32string_view EXPANDING = U"\u0130\u0132\u0133\u013F\u0140\u0149\u017F";
        if (EXPANDING.find(c) != std::u32string_view::npos)
            return { IdnaStatus::Unsupported };
        if (c == 0x178)
            return { IdnaStatus::Mapped, 0xFF };
        if (c == 0x138)
            return { IdnaStatus::Valid };
        // Latin Extended-A alternates upper and lower case; the parity of upper case flips at U+0139 and U+014A.
        bool upper_is_even = c < 0x139 || (c >= 0x14A && c < 0x179);
        bool is_upper = (c % 2 == 0) == upper_is_even;
        return is_upper ? IdnaMapping { IdnaStatus::Mapped, c + 1 } : IdnaMapping { IdnaStatus::Valid };
    }

    IdnaMapping map_greek_cyrillic(char32_t c)
    {
        if (c == 0x386)
            return { IdnaStatus::Mapped, 0x3AC };
        if (c >= 0x388 && c <= 0x38A)
            return { IdnaStatus::Mapped, c + 0x25 };
        if (c == 0x38C)
            return { IdnaStatus::Mapped, 0x3CC };
        if (c == 0x38E || c == 0x38F)
            return { IdnaStatus::Mapped, c + 0x3F };
        if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB))
            return { IdnaStatus::Mapped, c + 0x20 };
        if (c == 0x390 || (c >= 0x3AC && c <= 0x3CE))
            return { IdnaStatus::Valid };
        if (c >= 0x400 && c <= 0x40F)
            return { IdnaStatus::Mapped, c + 0x50 };
        if (c >= 0x410 && c <= 0x42F)
            return { IdnaStatus::Mapped, c + 0x20 };
        if (c >= 0x430 && c <= 0x45F)
            return { IdnaStatus::Valid };
        return { IdnaStatus::Unsupported };
    }

    IdnaMapping idna_map(char32_t c)
    {
        if (c >= 'A' && c <= 'Z')
            return { IdnaStatus::Mapped, c + 0x20 };
        if (c < 0x80)
            return { IdnaStatus::Valid };
        if (c < 0x180)
            return map_latin(c);
        if (c >= 0x380 && c < 0x460)
            return map_greek_cyrillic(c);
        if (c == 0x3002 || c == 0xFF0E || c == 0xFF61)
            return { IdnaStatus::Mapped, '.' }; // Ideographic and full-width full stops separate labels too.
        if (c >= 0xFF01 && c <= 0xFF5E) {
            char32_t ascii = c - 0xFEE0; // Full-width ASCII.
            return { IdnaStatus::Mapped, ascii >= 'A' && ascii <= 'Z' ? ascii + 0x20 : ascii };
        }
        return { IdnaStatus::Unsupported };
    }

    // Punycode (RFC 3492).

    constexpr std::uint32_t PUNYCODE_BASE = 36;
    constexpr std::uint32_t PUNYCODE_TMIN = 1;
    constexpr std::uint32_t PUNYCODE_TMAX = 26;
    constexpr std::uint32_t PUNYCODE_SKEW = 38;
    constexpr std::uint32_t PUNYCODE_DAMP = 700;
    constexpr std::uint32_t PUNYCODE_INITIAL_BIAS = 72;
    constexpr char32_t PUNYCODE_INITIAL_N = 0x80;
    constexpr std::uint64_t PUNYCODE_MAX_INT = 0xFFFFFFFF;

    std::uint32_t punycode_adapt(std::uint64_t delta, std::uint64_t points, bool first_time)
    {
        delta = first_time ? delta / PUNYCODE_DAMP : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((PUNYCODE_BASE - PUNYCODE_TMIN) * PUNYCODE_TMAX) / 2) {
            delta /= PUNYCODE_BASE - PUNYCODE_TMIN;
            k += PUNYCODE_BASE;
        }
        return static_cast<std::uint32_t>(k + (PUNYCODE_BASE - PUNYCODE_TMIN + 1) * delta / (delta + PUNYCODE_SKEW));
    }

    std::uint32_t punycode_threshold(std::uint32_t k, std::uint32_t bias)
    {
        if (k <= bias)
            return PUNYCODE_TMIN;
        return k >= bias + PUNYCODE_TMAX ? PUNYCODE_TMAX : k - bias;
    }

    char punycode_digit(std::uint64_t digit)
    {
        return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
    }

    // Writes one generalized variable-length integer.
    void append_punycode_delta(std::string& out, std::uint64_t delta, std::uint32_t bias)
    {
        for (std::uint32_t k = PUNYCODE_BASE;; k += PUNYCODE_BASE) {
            std::uint32_t t = punycode_threshold(k, bias);
            if (delta < t)
                break;
            out += punycode_digit(t + (delta - t) % (PUNYCODE_BASE - t));
            delta = (delta - t) / (PUNYCODE_BASE - t);
        }
        out += punycode_digit(delta);
    }

    std::optional<std::string> punycode_encode(std::u32string_view label)
    {
        std::string out;
        for (char32_t c : label) {
            if (c < 0x80)
                out += static_cast<char>(c);
        }
        std::size_t basic_count = out.size();
        std::size_t handled = basic_count;
        if (basic_count > 0)
            out += '-';
        char32_t n = PUNYCODE_INITIAL_N;
        std::uint64_t delta = 0;
        std::uint32_t bias = PUNYCODE_INITIAL_BIAS;
        while (handled < label.size()) {
            char32_t m = U'\U0010FFFF';
            for (char32_t c : label) {
                if (c >= n && c < m)
                    m = c;
            }
            delta += std::uint64_t { m - n } * (handled + 1);
            n = m;
            for (char32_t c : label) {
                if (c < n)
                    ++delta;
                if (delta > PUNYCODE_MAX_INT)
                    return std::nullopt;
                if (c != n)
                    continue;
                append_punycode_delta(out, delta, bias);
                bias = punycode_adapt(delta, handled + 1, handled == basic_count);
                delta = 0;
                ++handled;
            }
            ++delta;
            ++n;
        }
        return out;
    }

    int punycode_digit_value(char c)
    {
        if (c >= 'a' && c <= 'z')
            return c - 'a';
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= '0' && c <= '9')
            return c - '0' + 26;
        return -1;
    }

    // Reads one generalized variable-length integer starting at `in`; nullopt when malformed or overflowing.
    std::optional<std::uint64_t> punycode_read_delta(std::string_view text, std::size_t& in, std::uint32_t bias)
    {
        std::uint64_t delta = 0;
        std::uint64_t weight = 1;
        for (std::uint32_t k = PUNYCODE_BASE;; k += PUNYCODE_BASE) {
            if (in >= text.size())
                return std::nullopt;
            int digit = punycode_digit_value(text[in++]);
            if (digit < 0)
                return std::nullopt;
            delta += static_cast<std::uint64_t>(digit) * weight;
            if (delta > PUNYCODE_MAX_INT)
                return std::nullopt;
            std::uint32_t t = punycode_threshold(k, bias);
            if (static_cast<std::uint32_t>(digit) < t)
                return delta;
            weight *= PUNYCODE_BASE - t;
            if (weight > PUNYCODE_MAX_INT)
                return std::nullopt;
        }
    }

    // Checks that an "xn--" label decodes to text needing no further mapping. Only the decoded code points matter, not
    // their order, so nothing is inserted and long labels stay linear.
    bool is_valid_punycode_label(std::string_view label)
    {
        std::string_view text = label.substr(4);
        std::size_t decoded_length = 0;
        std::size_t in = 0;
        if (auto delimiter = text.rfind('-'); delimiter != std::string_view::npos) {
            decoded_length = delimiter; // The basic code points are ASCII, which needs no mapping once lower-cased.
            in = delimiter + 1;
        }
        std::uint64_t n = PUNYCODE_INITIAL_N;
        std::uint64_t i = 0;
        std::uint32_t bias = PUNYCODE_INITIAL_BIAS;
        while (in < text.size()) {
            auto delta = punycode_read_delta(text, in, bias);
            if (!delta || i + *delta > PUNYCODE_MAX_INT)
                return false;
            i += *delta;
            std::uint64_t length = decoded_length + 1;
            bias = punycode_adapt(*delta, length, i == *delta);
            n += i / length;
            i = i % length + 1;
            if (n > 0x10FFFF || idna_map(static_cast<char32_t>(n)).status != IdnaStatus::Valid)
                return false;
            ++decoded_length;
        }
        return decoded_length > 0;
    }

    std::optional<std::string> label_to_ascii(std::u32string_view label)
    {
        bool is_ascii = std::ranges::all_of(label, [](char32_t c) { return c < 0x80; });
        if (label.starts_with(U"xn--") && !is_ascii)
            return std::nullopt; // Punycode is ASCII, so this label cannot decode.
        if (!is_ascii) {
            auto encoded = punycode_encode(label);
            if (!encoded)
                return std::nullopt;
            return "xn--" + *encoded;
        }
        std::string ascii(label.begin(), label.end());
        if (ascii.starts_with("xn--") && !is_valid_punycode_label(ascii))
            return std::nullopt;
        return ascii;
    }

    std::optional<std::string> domain_to_ascii(std::u32string_view domain)
    {
        std::u32string mapped;
        for (char32_t c : domain) {
            auto mapping = idna_map(c);
            if (mapping.status == IdnaStatus::Unsupported)
                return std::nullopt;
            if (mapping.status == IdnaStatus::Valid)
                mapped += c;
            else if (mapping.status == IdnaStatus::Mapped)
                mapped += mapping.to;
        }
        std::string out;
        std::size_t start = 0;
        while (true) {
            std::size_t dot = std::min(mapped.find('.', start), mapped.size());
            auto label = label_to_ascii(std::u32string_view(mapped).substr(start, dot - start));
            if (!label)
                return std::nullopt;
            out += *label;
            if (dot == mapped.size())
                break;
            out += '.';
            start = dot + 1;
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

    std::string percent_decode(std::string_view text)
    {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool has_two_more = i + 2 < text.size();
            int high = has_two_more ? text::hex_digit_value(static_cast<unsigned char>(text[i + 1])) : -1;
            int low = has_two_more ? text::hex_digit_value(static_cast<unsigned char>(text[i + 2])) : -1;
            if (text[i] == '%' && high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    std::optional<std::string> parse_opaque_host(std::u32string_view input)
    {
        if (std::ranges::any_of(input, is_forbidden_host_code_point))
            return std::nullopt;
        std::string out;
        for (char32_t c : input) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
                continue;
            }
            std::string bytes;
            append_utf8(bytes, c);
            for (unsigned char byte : bytes)
                append_percent_encoded_byte(out, byte);
        }
        return out;
    }

    std::optional<std::string> parse_domain(std::u32string_view input)
    {
        std::string utf8;
        for (char32_t c : input)
            append_utf8(utf8, c);
        auto ascii = domain_to_ascii(decode_utf8(percent_decode(utf8)));
        if (!ascii || std::ranges::any_of(*ascii, [](char c) { return is_forbidden_domain_code_point(c); }))
            return std::nullopt;
        if (ends_in_a_number(*ascii))
            return parse_ipv4(*ascii);
        return ascii;
    }

}

std::u32string decode_utf8(std::string_view bytes)
{
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out += lead;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        char32_t code_point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code_point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code_point = lead & 0x0F;
            lower = lead == 0xE0 ? 0xA0 : 0x80; // Overlong forms.
            upper = lead == 0xED ? 0x9F : 0xBF; // Surrogates.
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code_point = lead & 0x07;
            lower = lead == 0xF0 ? 0x90 : 0x80; // Overlong forms.
            upper = lead == 0xF4 ? 0x8F : 0xBF; // Beyond U+10FFFF.
        } else {
            out += REPLACEMENT_CHARACTER; // A continuation byte, an overlong lead, or a lead beyond U+10FFFF.
            continue;
        }
        for (; needed > 0 && i < bytes.size(); --needed, ++i) {
            auto continuation = static_cast<unsigned char>(bytes[i]);
            if (continuation < lower || continuation > upper)
                break;
            lower = 0x80;
            upper = 0xBF;
            code_point = (code_point << 6) | (continuation & 0x3F);
        }
        // A bad byte stays unread, so the next round decodes it as the start of a sequence.
        out += needed == 0 ? code_point : REPLACEMENT_CHARACTER;
    }
    return out;
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

void append_percent_encoded_byte(std::string& out, unsigned char byte)
{
    constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
    out += '%';
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 0x0F];
}

std::optional<std::string> parse_host(std::u32string_view input, HostKind kind)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    return parse_domain(input);
}

}
