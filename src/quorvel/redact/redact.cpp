#include "quorvel/redact/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "quorvel/c_ptr.hpp"
#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

using Code = CPtr<pcre2_code, pcre2_code_free>;
using MatchData = CPtr<pcre2_match_data, pcre2_match_data_free>;

struct Rule {
    char const* pattern;
    char const* replacement;
};

// Rules 2 to 4; rule 1 (JSON web tokens) is the scan of redact_web_tokens.
constexpr std::array<Rule, 3> RULES = { {
    { R"((?i)\b(authorization|x-device-credential|access_token|refresh_token|refreshtoken|accesstoken|device_credential|credential)("?\s*[:=]\s*"?)(?:bearer\s+)?[^\s,;"]+)",
        "$1$2[redacted]" },
    { R"((?i)\b(bearer\s+)[^\s,;"]+)", "$1[redacted]" },
    { R"(\b[A-Za-z0-9_-]{40,}\b)", "[redacted]" },
} };

struct CompiledRule {
    Code code;
    std::string_view replacement;
};

// Compiled once, on first use; pcre2 code is shared read-only between threads.
std::vector<CompiledRule> const& redaction_patterns()
{
    static std::vector<CompiledRule> const rules = [] {
        std::vector<CompiledRule> compiled;
        for (auto const& rule : RULES) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            Code code { pcre2_compile(reinterpret_cast<PCRE2_SPTR>(rule.pattern), PCRE2_ZERO_TERMINATED,
                PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr) };
            // The patterns are constants: a failure is a bug in this file.
            if (!code)
                std::abort();
            compiled.push_back(CompiledRule { std::move(code), rule.replacement });
        }
        return compiled;
    }();
    return rules;
}

std::string to_valid_utf8(std::string_view text)
{
    if (text::is_valid_utf8(text))
        return std::string(text);
    std::string valid;
    valid.reserve(text.size());
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < text.size(); offset += length) {
        if (text::decode_utf8(text, offset, length)) {
            valid.append(text.substr(offset, length));
        } else {
            valid.append("\xEF\xBF\xBD");
            length = text::invalid_utf8_length(text, offset);
        }
    }
    return valid;
}

constexpr std::string_view REDACTED = "[redacted]";
constexpr std::string_view TOKEN_START = "eyJ";
constexpr std::size_t TOKEN_PART_MIN = 6;

constexpr bool is_token_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where the run of token characters that holds `from` ends, counting what it looked at.
std::size_t run_end(std::string_view text, std::size_t from, std::size_t& examined)
{
    while (from < text.size() && is_token_char(text[from])) {
        ++from;
        ++examined;
    }
    return from;
}

// The end of the run of at least TOKEN_PART_MIN token characters that starts at `from`, when it is one.
std::optional<std::size_t> token_part(std::string_view text, std::size_t from, std::size_t& examined)
{
    auto end = run_end(text, from, examined);
    if (end - from < TOKEN_PART_MIN)
        return std::nullopt;
    return end;
}

std::string substitute(CompiledRule const& rule, std::string const& subject)
{
    MatchData match { pcre2_match_data_create_from_pattern(rule.code.get(), nullptr) };
    std::string output(subject.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = output.size();
        int result = pcre2_substitute(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
            PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_NO_UTF_CHECK, match.get(), nullptr,
            reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()), rule.replacement.size(),
            reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        if (result >= 0) {
            output.resize(length);
            return output;
        }
        if (result != PCRE2_ERROR_NOMEMORY)
            break;
        // `length` now holds the size the output needs.
        output.assign(length, '\0');
    }
    // Unreachable for these constant rules on valid UTF-8; never hand back text that skipped a rule.
    return "[redacted]";
}

}

// Every start of a token inside one run of token characters shares that run's end and what follows it, and the
// first start has the longest first part: when it fails, all the later ones fail too. So the scan moves past the
// run instead of trying again from the next "eyJ" in it, as a regular expression would (quadratic on a line of
// repeated "eyJ"). Each run is read at most three times, as a first, second and third part.
std::string redact_web_tokens(std::string_view text, std::size_t* examined)
{
    std::size_t looked = 0;
    std::string output;
    output.reserve(text.size());
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto start = text.find(TOKEN_START, at);
        looked += (start == std::string_view::npos ? text.size() : start) - at;
        if (start == std::string_view::npos)
            break;
        auto first_end = run_end(text, start, looked);
        std::optional<std::size_t> end;
        if (first_end - start >= TOKEN_START.size() + TOKEN_PART_MIN && first_end < text.size() && text[first_end] == '.')
            if (auto second_end = token_part(text, first_end + 1, looked); second_end && *second_end < text.size() && text[*second_end] == '.')
                end = token_part(text, *second_end + 1, looked);
        if (!end) {
            at = first_end;
            continue;
        }
        output.append(text.substr(copied, start - copied));
        output.append(REDACTED);
        copied = at = *end;
    }
    output.append(text.substr(copied));
    if (examined)
        *examined = looked;
    return output;
}

std::string redact_secrets(std::string_view text)
{
    std::string current = redact_web_tokens(to_valid_utf8(hide_known_secrets(text)));
    for (auto const& rule : redaction_patterns())
        current = substitute(rule, current);
    return current;
}

}
