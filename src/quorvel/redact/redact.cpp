#include "quorvel/redact/redact.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "quorvel/c_ptr.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

using Code = CPtr<pcre2_code, pcre2_code_free>;
using MatchData = CPtr<pcre2_match_data, pcre2_match_data_free>;

struct Rule {
    char const* pattern;
    char const* replacement;
};

constexpr std::array<Rule, 4> RULES = { {
    { R"(eyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})", "[redacted]" },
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

std::string redact_secrets(std::string_view text)
{
    std::string current = to_valid_utf8(text);
    for (auto const& rule : redaction_patterns())
        current = substitute(rule, current);
    return current;
}

}
