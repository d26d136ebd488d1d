#include "quorvel/redact/known_secrets.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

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

}

std::string hide_secret(std::string text, std::string_view secret)
{
    if (secret.size() < KNOWN_SECRET_MIN_LENGTH || text.find(secret) == std::string::npos)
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
