#include "fakes/fake_billing.hpp"

#include <regex>

namespace quorvel::fakes {

using Json = nlohmann::json;

namespace {

ScriptedAnswer json_answer(int status, Json const& body)
{
    return { status, body.dump() };
}

ScriptedAnswer error_answer(int status, std::string const& message, std::string const& code)
{
    return json_answer(status, { { "error", { { "message", message }, { "code", code }, { "details", Json::array() } } } });
}

Json default_state()
{
    return {
        { "enforced", true },
        { "consent_required", false },
        { "plan", { { "key", "studio" }, { "name", "Studio" }, { "status", "active" }, { "source", "subscription" },
                      { "renews_at", "2030-01-15T09:00:00Z" }, { "cancel_at", nullptr } } },
        { "usage",
            { { "session", { { "limited", true }, { "used_percent", 12 }, { "state", "running" }, { "resets_at", "2030-01-01T14:30:00Z" } } },
                { "week", { { "limited", true }, { "used_percent", 35 }, { "state", "running" }, { "resets_at", "2030-01-06T09:00:00Z" } } } } },
        { "extra_usage", { { "enabled", false }, { "balance", "0.00" }, { "expires_at", nullptr } } },
        { "starter_available", false },
        { "unlimited", false },
        { "has_subscription", true },
    };
}

bool positive_balance(Json const& state)
{
    auto balance = state["extra_usage"].value("balance", std::string("0"));
    static std::regex const AMOUNT { "^-?\\d+(\\.\\d+)?$" };
    return std::regex_match(balance, AMOUNT) && std::stod(balance) > 0;
}

}

FakeBilling::FakeBilling()
    : m_state(default_state())
{
}

std::optional<std::string> FakeBilling::configure(Json const& scenario)
{
    if (scenario.is_null()) {
        std::lock_guard lock { m_mutex };
        m_state = nullptr;
        m_over_limit.reset();
        m_blocked_reason.reset();
        return std::nullopt;
    }
    if (!scenario.is_object())
        return "the billing scenario is neither an object nor null";
    auto state = default_state();
    std::optional<std::string> over_limit;
    std::optional<std::string> blocked_reason;
    for (auto const& [key, value] : scenario.items()) {
        if (key == "plan") {
            if (!value.is_null() && !value.is_object())
                return "\"plan\" is neither an object nor null";
            if (value.is_null())
                state["plan"] = nullptr;
            else
                state["plan"].merge_patch(value);
        } else if (key == "session" || key == "week" || key == "extra_usage") {
            if (!value.is_object())
                return "\"" + key + "\" is not an object";
            (key == "extra_usage" ? state["extra_usage"] : state["usage"][key]).merge_patch(value);
        } else if (key == "over_limit") {
            if (!value.is_null() && value != "session" && value != "week")
                return "\"over_limit\" is neither \"session\", \"week\" nor null";
            if (value.is_string())
                over_limit = value.get<std::string>();
        } else if (key == "blocked_reason") {
            if (!value.is_null() && !value.is_string())
                return "\"blocked_reason\" is not a text";
            if (value.is_string())
                blocked_reason = value.get<std::string>();
        } else if (key == "enforced" || key == "unlimited" || key == "has_subscription" || key == "starter_available"
            || key == "consent_required") {
            if (!value.is_boolean())
                return "\"" + key + "\" is not true or false";
            state[key] = value;
        } else {
            return "unknown billing key \"" + key + "\"";
        }
    }
    // A full window is what makes a limit: it shows at 100 % and as running until it resets.
    if (over_limit) {
        auto& window = state["usage"][*over_limit];
        window["limited"] = true;
        window["used_percent"] = 100;
        window["state"] = "running";
    }
    std::lock_guard lock { m_mutex };
    m_state = std::move(state);
    m_over_limit = std::move(over_limit);
    m_blocked_reason = std::move(blocked_reason);
    return std::nullopt;
}

Json FakeBilling::summary() const
{
    std::lock_guard lock { m_mutex };
    return summary_locked();
}

Json FakeBilling::summary_locked() const
{
    if (m_state.is_null())
        return nullptr;
    auto summary = m_state;
    std::optional<std::string> reason = m_blocked_reason;
    // A positive balance with extra usage switched on carries the account past a full window.
    if (!reason && m_over_limit && !(m_state["extra_usage"].value("enabled", false) && positive_balance(m_state)))
        reason = *m_over_limit + "_limit";
    bool const enforced = m_state.value("enforced", true);
    summary["can_run"] = !enforced || !reason;
    summary["blocked_reason"] = enforced && reason ? Json(*reason) : Json(nullptr);
    return summary;
}

std::optional<ScriptedAnswer> FakeBilling::answer_public(CapturedRequest const& request)
{
    if (request.path != "/fake/billing")
        return std::nullopt;
    if (request.method == "GET")
        return json_answer(200, summary());
    if (request.method == "POST") {
        auto scenario = Json::parse(request.body, nullptr, false);
        if (scenario.is_discarded())
            return error_answer(400, "Expected a billing scenario in JSON.", "BAD_REQUEST");
        if (auto problem = configure(scenario))
            return error_answer(400, *problem, "BAD_REQUEST");
        return json_answer(200, summary());
    }
    return std::nullopt;
}

std::optional<ScriptedAnswer> FakeBilling::answer(FakeApi const&, CapturedRequest const& request, std::string const&)
{
    static std::regex const MESSAGES { "^/v1/sessions/[^/]+/messages$" };
    if (request.method == "GET" && request.path == "/v1/billing/summary") {
        auto current = summary();
        if (current.is_null())
            return error_answer(404, "This account has no billing.", "NOT_FOUND");
        return json_answer(200, current);
    }
    if (request.method == "POST" && request.path == "/v1/billing/extra-usage") {
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean())
            return error_answer(400, "Expected {\"enabled\": true or false}.", "BAD_REQUEST");
        std::lock_guard lock { m_mutex };
        if (m_state.is_null())
            return error_answer(404, "This account has no billing.", "NOT_FOUND");
        m_state["extra_usage"]["enabled"] = body["enabled"];
        return json_answer(200, summary_locked());
    }
    // The server refuses new work while the account cannot run; other routes answer as usual.
    if (request.method == "POST" && std::regex_match(request.path, MESSAGES)) {
        auto current = summary();
        if (!current.is_null() && !current.value("can_run", true))
            return error_answer(402, "A usage limit was reached.", "USAGE_LIMIT_REACHED");
    }
    return std::nullopt;
}

}
