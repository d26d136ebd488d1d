#include "quorvel/redact/known_secrets.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "quorvel/text/utf8.hpp"

namespace quorvel {

namespace {

constexpr std::string_view REDACTED = "[redacted]";

struct Registry {
    std::mutex mutex;
    std::deque<std::string> secrets;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

// Text with its percent escapes (either case of hex) decoded, and "+" read as a blank when `plus_is_space` (as a
// form does). `starts[i]` is where decoded byte i began in the original, with one more entry for its end.
struct Decoded {
    std::string text;
    std::vector<std::size_t> starts;
};

Decoded percent_decoded(std::string_view text, bool plus_is_space)
{
    Decoded decoded;
    decoded.text.reserve(text.size());
    decoded.starts.reserve(text.size() + 1);
    for (std::size_t at = 0; at < text.size();) {
        decoded.starts.push_back(at);
        if (text[at] == '%' && at + 2 < text.size() && text::hex_digit_value(text[at + 1]) >= 0 && text::hex_digit_value(text[at + 2]) >= 0) {
            decoded.text.push_back(static_cast<char>(text::hex_digit_value(text[at + 1]) * 16 + text::hex_digit_value(text[at + 2])));
            at += 3;
        } else {
            decoded.text.push_back(plus_is_space && text[at] == '+' ? ' ' : text[at]);
            ++at;
        }
    }
    decoded.starts.push_back(text.size());
    return decoded;
}

// Replaces every stretch of `text` that decodes to `secret`.
std::string hide_encoded(std::string text, std::string_view secret, bool plus_is_space)
{
    auto decoded = percent_decoded(text, plus_is_space);
    auto found = decoded.text.find(secret);
    if (found == std::string::npos)
        return text;
    std::string hidden;
    hidden.reserve(text.size());
    std::size_t at = 0;
    for (; found != std::string::npos; found = decoded.text.find(secret, found + secret.size())) {
        auto begin = decoded.starts[found];
        hidden.append(text, at, begin - at);
        hidden.append(REDACTED);
        at = decoded.starts[found + secret.size()];
    }
    hidden.append(text, at);
    return hidden;
}

std::string hide_plain(std::string text, std::string_view secret)
{
    if (text.find(secret) == std::string::npos)
        return text;
    std::string hidden;
    hidden.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(secret); found != std::string::npos; found = text.find(secret, at)) {
        hidden.append(text, at, found - at);
        hidden.append(REDACTED);
        at = found + secret.size();
    }
    hidden.append(text, at);
    return hidden;
}

}

std::string hide_secret(std::string text, std::string_view secret)
{
    if (secret.size() < KNOWN_SECRET_MIN_LENGTH)
        return text;
    text = hide_plain(std::move(text), secret);
    // A service or a proxy may echo what it was sent percent-encoded, as in a URL or a form.
    if (text.find('%') != std::string::npos)
        text = hide_encoded(std::move(text), secret, false);
    if (secret.find(' ') != std::string::npos && text.find_first_of("%+") != std::string::npos)
        text = hide_encoded(std::move(text), secret, true);
    return text;
}

void remember_secret(std::string_view secret)
{
    if (secret.size() < KNOWN_SECRET_MIN_LENGTH)
        return;
    auto& known = registry();
    std::lock_guard lock { known.mutex };
    if (auto it = std::ranges::find(known.secrets, secret); it != known.secrets.end())
        known.secrets.erase(it);
    known.secrets.emplace_back(secret);
    if (known.secrets.size() > KNOWN_SECRETS_LIMIT)
        known.secrets.pop_front();
}

std::string hide_known_secrets(std::string_view text)
{
    std::string hidden { text };
    auto& known = registry();
    std::lock_guard lock { known.mutex };
    // Longest first, so a secret that holds another is hidden whole.
    std::vector<std::string const*> order;
    for (auto const& secret : known.secrets)
        order.push_back(&secret);
    std::ranges::sort(order, [](auto* a, auto* b) { return a->size() > b->size(); });
    for (auto const* secret : order)
        hidden = hide_secret(std::move(hidden), *secret);
    return hidden;
}

}
