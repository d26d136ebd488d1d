#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/fake_api.hpp"

namespace quorvel::fakes {

// The web API's plan and usage: the billing summary, the extra usage switch, and the refusal of new messages
// while the account is over a limit. Controlled by a scenario object (see `configure`) or, for people and
// end-to-end runs, by the unauthenticated loopback routes "GET/POST /fake/billing".
class FakeBilling : public FakeRoutes {
public:
    FakeBilling();

    // Replaces the account's billing with `scenario`: null is an account without billing (the summary answers
    // 404); an object holds any of
    //   "plan": {"key", "name", "status", "source", "renews_at", "cancel_at"} or null,
    //   "session" / "week": {"limited", "used_percent", "state", "resets_at"},
    //   "over_limit": "session" | "week" (that window full, runs refused until it resets),
    //   "blocked_reason": another reason runs are refused ("subscription_required", "payment_failed", ...),
    //   "extra_usage": {"enabled", "balance", "expires_at"}, "enforced", "unlimited", "has_subscription",
    //   "starter_available".
    // Whatever is left out keeps the default: an active "Studio" plan with light usage, runs allowed.
    // Answers an error text for a scenario that is not one of these.
    std::optional<std::string> configure(nlohmann::json const& scenario);
    // The summary as the web API answers it, or null without billing.
    nlohmann::json summary() const;

    std::optional<ScriptedAnswer> answer_public(CapturedRequest const& request) override;
    std::optional<ScriptedAnswer> answer(FakeApi const& api, CapturedRequest const& request, std::string const& account_id) override;

private:
    nlohmann::json summary_locked() const;

    mutable std::mutex m_mutex;
    nlohmann::json m_state; // the wire summary without the derived `can_run` / `blocked_reason`, or null
    std::optional<std::string> m_over_limit; // "session" or "week"
    std::optional<std::string> m_blocked_reason;
};

}
