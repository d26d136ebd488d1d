#include "helper/supervised_run.hpp"

#include <atomic>
#include <deque>
#include <cstdio>
#include <iostream>
#include <thread>
#include <utility>

#include "config/version.hpp"
#include "helper/app_scan.hpp"
#include "helper/control_writer.hpp"
#include "helper/link_backoff.hpp"
#include "helper/operation_journal.hpp"
#include "helper/operation_runner.hpp"
#include "helper/operations.hpp"
#include "helper/safety.hpp"
#include "helper/service_link.hpp"
#include "helper/stdin_inbox.hpp"
#include "quorvel/executor/session_approvals.hpp"
#include "quorvel/files/file_io.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr int POLL_WAIT_SECONDS = 20;
constexpr auto APPROVAL_TIME = 300s;
// Asked for this long before the token runs out, so requests never go out with an expired one.
constexpr long long TOKEN_MARGIN_SECONDS = 60;
constexpr std::size_t MAX_APPROVAL_SOURCE = 64 * 1024;
constexpr std::size_t MAX_ARGUMENTS_PREVIEW = 500;

std::optional<std::string> base64url_decode(std::string_view text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z' ? c - 'A'
            : c >= 'a' && c <= 'z'       ? c - 'a' + 26
            : c >= '0' && c <= '9'       ? c - '0' + 52
            : c == '-' || c == '+'       ? 62
            : c == '_' || c == '/'       ? 63
            : c == '='                   ? -2
                                         : -1;
        if (value == -2)
            break;
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

long long unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Json application_statuses(ScanContext const& context, std::vector<std::string>& usable)
{
    auto statuses = Json::array();
    for (auto const& listing : scan_applications(context)) {
        std::uint32_t declared = 0;
        for (auto const& op : operation_catalog())
            declared += op.application == listing.app.id ? 1 : 0;
        Install const* install = nullptr;
        for (auto const& candidate : listing.installs)
            if (candidate.supported) {
                install = &candidate;
                break;
            }
        bool any = !listing.installs.empty();
        std::string status = listing.off ? "OFF" : install ? "INSTALLED" : "UNAVAILABLE";
        std::string guidance;
        if (!any)
            guidance = "Install " + std::string(listing.app.name) + " or locate it in Applications.";
        else if (!install)
            guidance = "This version of " + std::string(listing.app.name) + " is too old for Quorvel.";
        else if (declared == 0)
            guidance = "Quorvel can't work in " + std::string(listing.app.name) + " on Linux yet.";
        auto const* shown = install ? install : any ? &listing.installs.front() : nullptr;
        bool available = status == "INSTALLED" && declared > 0;
        if (available)
            usable.emplace_back(listing.app.id);
        statuses.push_back({ { "name", listing.app.id }, { "status", status },
            { "version", shown && shown->version ? Json(*shown->version) : Json(nullptr) },
            { "executable", shown ? Json(shown->executable) : Json(nullptr) }, { "guidance", guidance },
            { "declared", declared }, { "available", available ? declared : 0 },
            { "unsupported", any && !install ? declared : 0 } });
    }
    return statuses;
}

class SupervisedRun {
public:
    SupervisedRun(SupervisedOptions options, ControlWriter& out, StdinInbox& inbox)
        : m_options(std::move(options))
        , m_out(out)
        , m_inbox(inbox)
    {
    }

    int run();

private:
    LinkCredentials credentials() const { return { m_inbox.access_token().value_or(""), m_inbox.device_credential() }; }
    // Allowances are kept per account and project folder: the app sends every folder's, this run honours its own.
    std::string session_allowance(std::string const& session_id) const
    {
        return folder_session_approval(m_options.user_id, m_options.workspace_id, session_id);
    }
    void watch_token();
    bool renew_token();
    bool serve(ServiceLink& link, std::string const& connection_id);
    void handle(ServiceLink& link, std::string const& connection_id, Operation const& operation);
    std::optional<ApprovalAnswer> ask_approval(Operation const& operation);
    LinkAnswer report(
        ServiceLink& link, std::string const& connection_id, std::string const& request_id, Json const& result);
    void report_next_unfinished(ServiceLink& link, std::string const& connection_id);
    void report_started(ServiceLink& link, std::string const& connection_id, std::string const& request_id);

    SupervisedOptions m_options;
    ControlWriter& m_out;
    StdinInbox& m_inbox;
    ScanContext m_scan;
    std::vector<std::string> m_usable;
    std::string m_token_asked_for;
    std::optional<OperationJournal> m_journal;
    // Ids an earlier run left in the journal, still to be reported on this connection.
    std::deque<std::string> m_unreported;
    // Connection attempts since the link last worked, as the `connecting` lines count them.
    std::uint32_t m_attempt { 0 };
    // The number of operations offered on a connection.
    std::size_t m_offered { 0 };
    LinkBackoff m_backoff { random_fractions() };
    // Waited before the next connection attempt: set by every failed exchange with the service.
    std::optional<std::chrono::milliseconds> m_pause;
};

// Whether the service has had its say on a result, so sending it again would change nothing.
bool is_settled(LinkAnswer const& answer)
{
    auto status = answer.status;
    return answer.outcome == LinkOutcome::Ok
        || (status >= 400 && status < 500 && status != 401 && status != 408 && status != 429);
}

void SupervisedRun::watch_token()
{
    auto token = m_inbox.access_token().value_or("");
    auto expiry = token_expiry(token);
    if (expiry && *expiry - unix_now() <= TOKEN_MARGIN_SECONDS && m_token_asked_for != token) {
        m_token_asked_for = token;
        m_out.emit("token_required");
    }
}

bool SupervisedRun::renew_token()
{
    auto token = m_inbox.access_token().value_or("");
    if (m_token_asked_for != token) {
        m_token_asked_for = token;
        m_out.emit("token_required");
    }
    return m_inbox.wait_for_new_token(token, 60s);
}

std::optional<ApprovalAnswer> SupervisedRun::ask_approval(Operation const& operation)
{
    auto preview = operation.arguments;
    preview.erase("script");
    auto arguments = preview.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (arguments.size() > MAX_ARGUMENTS_PREVIEW)
        arguments = arguments.substr(0, MAX_ARGUMENTS_PREVIEW) + "…";
    auto scripts = Json::array();
    std::string description;
    for (auto const& op : operation_catalog())
        if (op.name == operation.name)
            description = op.description;
    if (operation.arguments.contains("script") && operation.arguments["script"].is_string()) {
        auto const& source = operation.arguments["script"].get_ref<std::string const&>();
        bool truncated = source.size() > MAX_APPROVAL_SOURCE;
        scripts.push_back({ { "script_id", operation.request_id + ":script" }, { "host", "Blender" },
            { "sha256", files::sha256_hex(source) }, { "source", truncated ? source.substr(0, MAX_APPROVAL_SOURCE) : source },
            { "truncated", truncated } });
    }
    // Opened before the card is announced, so the artist's answer to it cannot come too early to count.
    m_inbox.expect_answer(operation.request_id);
    m_out.emit("approval_pending", { { "request_id", operation.request_id }, { "operation", operation.name },
                                       { "application", "blender" }, { "description", description }, { "arguments", arguments },
                                       { "scripts", scripts }, { "expires_in", std::chrono::seconds(APPROVAL_TIME).count() } });
    auto answer = m_inbox.wait_for_answer(APPROVAL_TIME);
    m_out.emit("approval_resolved", { { "request_id", operation.request_id } });
    if (answer && answer->approved && answer->for_session && !operation.session_id.empty()) {
        m_inbox.allow_session(session_allowance(operation.session_id));
        m_out.emit("session_allowed", { { "session_id", operation.session_id } });
    }
    return answer;
}

LinkAnswer SupervisedRun::report(
    ServiceLink& link, std::string const& connection_id, std::string const& request_id, Json const& result)
{
    auto answer = link.post_result(credentials(), connection_id, request_id, result);
    if (answer.outcome == LinkOutcome::Unauthorized && renew_token())
        answer = link.post_result(credentials(), connection_id, request_id, result);
    if (answer.outcome != LinkOutcome::Ok && answer.outcome != LinkOutcome::Stopped)
        m_out.emit("warning", { { "code", "result_not_delivered" } });
    return answer;
}

// One operation an earlier run started and never reported (it was killed, or the result did not get through):
// the scene may or may not have changed, and the service hears exactly that. One at a time between polls, so
// however many there are, a new operation waits for at most one of these reports.
void SupervisedRun::report_next_unfinished(ServiceLink& link, std::string const& connection_id)
{
    if (!m_journal || m_unreported.empty())
        return;
    auto request_id = std::move(m_unreported.front());
    m_unreported.pop_front();
    m_out.log("Reporting " + request_id + " as outcome_unknown: the helper stopped before it could report how it ended");
    auto answer = report(link, connection_id, request_id,
        { { "status", "failed" }, { "error_code", "outcome_unknown" }, { "output", "" }, { "result", nullptr } });
    if (is_settled(answer))
        m_journal->remove(request_id);
}

void SupervisedRun::report_started(ServiceLink& link, std::string const& connection_id, std::string const& request_id)
{
    auto answer = link.post_started(credentials(), connection_id, request_id);
    if (answer.outcome == LinkOutcome::Unauthorized && renew_token())
        answer = link.post_started(credentials(), connection_id, request_id);
    // The result still goes out when the operation ends; until then the service only shows the step as waiting.
    if (answer.outcome != LinkOutcome::Ok && answer.outcome != LinkOutcome::Stopped)
        m_out.log("The service was not told that " + request_id + " started: " + (answer.detail.empty() ? "no answer" : answer.detail));
}

void SupervisedRun::handle(ServiceLink& link, std::string const& connection_id, Operation const& operation)
{
    OperationContext context { m_options.workspace, m_options.scripts_enabled, m_scan, [this] { return m_inbox.is_shut_down(); } };
    auto result_of = [](OperationOutcome const& outcome) {
        return Json { { "status", outcome.status }, { "error_code", outcome.error_code ? Json(*outcome.error_code) : Json(nullptr) },
            { "output", outcome.output }, { "result", outcome.result } };
    };
    auto install = check_operation(operation, context);
    if (!install) {
        m_out.log("Refused " + operation.name + " (" + operation.request_id + "): " + install.error().error_code.value_or(""));
        report(link, connection_id, operation.request_id, result_of(install.error()));
        return;
    }
    bool changes_things = false;
    for (auto const& op : operation_catalog())
        changes_things |= op.name == operation.name && op.changes_things;
    bool session_allowed
        = !operation.session_id.empty() && m_inbox.is_session_allowed(session_allowance(operation.session_id));
    if (changes_things && m_options.ask_approval && !session_allowed) {
        auto answer = ask_approval(operation);
        if (m_inbox.is_shut_down())
            return;
        if (!answer || !answer->approved) {
            // "approval_denied" is the code the conversation's timeline shows as declined.
            auto status = answer ? "denied" : "expired";
            auto code = answer ? "approval_denied" : "expired";
            report(link, connection_id, operation.request_id,
                { { "status", status }, { "error_code", code }, { "output", "" }, { "result", nullptr } });
            return;
        }
    }
    // Written before anyone hears that it started, and cleared only once the service has the result.
    if (m_journal && !m_journal->add(operation.request_id))
        m_out.log("Couldn't note " + operation.request_id + " in " + m_journal->path().string());
    m_out.emit("request_started", { { "request_id", operation.request_id }, { "operation", operation.name } });
    report_started(link, connection_id, operation.request_id);
    if (m_inbox.is_shut_down())
        return;
    auto outcome = run_operation(operation, context, *install);
    m_out.emit("request_finished", { { "request_id", operation.request_id },
                                       { "error_code", outcome.error_code ? Json(*outcome.error_code) : Json(nullptr) } });
    if (m_inbox.is_shut_down())
        return;
    if (auto answer = report(link, connection_id, operation.request_id, result_of(outcome));
        is_settled(answer) && m_journal)
        m_journal->remove(operation.request_id);
}

// Serves one connection until it breaks or the run ends; false when the run is ending.
bool SupervisedRun::serve(ServiceLink& link, std::string const& connection_id)
{
    // A connection counts as working once the service has answered a poll on it: one that takes connects and
    // fails every poll is not reported connected, nor does it reset the back-off.
    bool answered = false;
    while (!m_inbox.is_shut_down()) {
        report_next_unfinished(link, connection_id);
        if (m_inbox.is_shut_down())
            return false;
        watch_token();
        // The first poll and, while old operations wait to be reported, every poll only collect what is waiting
        // and do not linger: `connected` comes at once, and a new operation waits for one old report at most.
        auto wait = answered && m_unreported.empty() ? POLL_WAIT_SECONDS : 0;
        auto answer = link.poll(credentials(), connection_id, wait);
        switch (answer.outcome) {
        case LinkOutcome::Stopped:
            return false;
        case LinkOutcome::Unauthorized:
            m_out.emit("disconnected", { { "outcome", "closed" }, { "detail", "Rotating access token" } });
            renew_token();
            m_pause = m_backoff.failed();
            return !m_inbox.is_shut_down();
        case LinkOutcome::Ok:
            break;
        default:
            m_out.emit("disconnected", { { "outcome", answer.outcome == LinkOutcome::Rejected ? "rejected" : answer.outcome == LinkOutcome::Gone ? "closed" : "unreachable" },
                                           { "detail", answer.detail } });
            m_pause = m_backoff.failed(answer.retry_after);
            return true;
        }
        if (!answer.body.is_object() || !answer.body.contains("operations") || !answer.body["operations"].is_array()) {
            m_out.emit("disconnected", { { "outcome", "unreachable" }, { "detail", "The service's answer could not be read" } });
            m_pause = m_backoff.failed();
            return true;
        }
        // Only a long poll that went well shows the service working again: a quick one (right after a connect, or
        // while old reports wait) can succeed while every long one fails at once.
        if (wait > 0)
            m_backoff.succeeded();
        if (!answered) {
            answered = true;
            m_attempt = 0;
            m_out.emit("connected", { { "applications", m_usable }, { "operations", m_offered } });
        }
        for (auto const& item : answer.body["operations"]) {
            if (m_inbox.is_shut_down())
                return false;
            if (auto operation = read_operation(item))
                handle(link, connection_id, *operation);
            else
                m_out.emit("warning", { { "code", "unreadable_operation" } });
        }
    }
    return false;
}

int SupervisedRun::run()
{
    if (auto folder = OperationJournal::state_folder())
        m_journal = OperationJournal::open(*folder, m_options.user_id, m_options.workspace_id);
    if (!m_journal)
        m_out.log("No journal of running operations: the helper's state folder can't be used");
    m_out.emit("catalog_loading");
    m_scan = scan_context_from_environment();
    auto statuses = application_statuses(m_scan, m_usable);
    m_out.emit("catalog", { { "digest", catalog_digest() }, { "declared", operation_catalog().size() }, { "applications", statuses } });

    if (!m_inbox.wait_for_auth(30s)) {
        if (m_inbox.is_shut_down())
            return 0;
        m_out.emit("fatal", { { "code", "no_credentials" }, { "message", "Quorvel didn't hand this computer's helper its sign-in." } });
        return 3;
    }
    auto link = ServiceLink::create(m_options.api_url, m_options.device_id, m_inbox.shutdown_token());
    if (!link) {
        m_out.emit("fatal", { { "code", "network_setup" }, { "message", "The helper could not set up its network connection." } });
        return 3;
    }
    auto operations = Json::array();
    for (auto const& op : operation_catalog())
        if (std::ranges::find(m_usable, std::string(op.application)) != m_usable.end())
            operations.push_back(op.name);
    Json hello { { "user_id", m_options.user_id }, { "device_id", m_options.device_id }, { "workspace_id", m_options.workspace_id },
        { "applications", m_usable }, { "operations", operations }, { "catalog_digest", catalog_digest() }, { "version", QUORVEL_VERSION } };
    m_offered = operations.size();
    while (!m_inbox.is_shut_down()) {
        if (auto pause = std::exchange(m_pause, std::nullopt); pause && !m_inbox.pause(*pause))
            break;
        ++m_attempt;
        watch_token();
        m_out.emit("connecting", { { "attempt", m_attempt } });
        auto answer = link->connect(credentials(), hello);
        if (answer.outcome == LinkOutcome::Stopped)
            break;
        if (answer.outcome == LinkOutcome::Unauthorized) {
            m_out.emit("disconnected", { { "outcome", "closed" }, { "detail", "Rotating access token" } });
            if (renew_token())
                m_attempt = 0;
            m_pause = m_backoff.failed();
            continue;
        }
        auto connection_id = answer.body.is_object() && answer.body.contains("connection_id") && answer.body["connection_id"].is_string()
            ? answer.body["connection_id"].get<std::string>()
            : std::string();
        if (answer.outcome != LinkOutcome::Ok || connection_id.empty()) {
            m_out.emit("disconnected", { { "outcome", answer.outcome == LinkOutcome::Rejected ? "rejected" : "unreachable" },
                                           { "detail", answer.detail } });
            m_pause = m_backoff.failed(answer.retry_after);
            continue;
        }
        if (m_journal) {
            auto ids = m_journal->unfinished();
            m_unreported.assign(ids.begin(), ids.end());
        }
        if (!serve(*link, connection_id))
            break;
    }
    return 0;
}

}

std::optional<SupervisedOptions> parse_supervised_arguments(std::vector<std::string> const& args)
{
    if (args.empty() || args[0] != "--control-stdio")
        return std::nullopt;
    std::map<std::string, std::string> values;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size() || !args[i].starts_with("--") || values.contains(args[i]))
            return std::nullopt;
        values[args[i]] = args[i + 1];
    }
    static std::set<std::string> const KNOWN { "--api-url", "--user-id", "--device-id", "--workspace-id", "--workspace",
        "--approval-policy", "--script-fallback" };
    for (auto const& [key, value] : values)
        if (!KNOWN.contains(key))
            return std::nullopt;
    if (values.size() != KNOWN.size())
        return std::nullopt;
    auto policy = values["--approval-policy"];
    auto scripts = values["--script-fallback"];
    auto url = values["--api-url"];
    if ((policy != "ask" && policy != "allow") || (scripts != "enabled" && scripts != "disabled")
        || !(url.starts_with("http://") || url.starts_with("https://")))
        return std::nullopt;
    return SupervisedOptions { url, values["--user-id"], values["--device-id"], values["--workspace-id"], values["--workspace"],
        policy == "ask", scripts == "enabled" };
}

std::optional<long long> token_expiry(std::string const& token)
{
    auto first = token.find('.');
    auto second = first == std::string::npos ? first : token.find('.', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
    if (!payload)
        return std::nullopt;
    auto value = Json::parse(*payload, nullptr, false);
    if (!value.is_object() || !value.contains("exp") || !value["exp"].is_number())
        return std::nullopt;
    return value["exp"].get<long long>();
}

int run_supervised(std::vector<std::string> const& args)
{
    static ControlWriter out { stdout };
    out.emit("starting");
    auto options = parse_supervised_arguments(args);
    if (!options) {
        out.emit("fatal", { { "code", "bad_arguments" }, { "message", "This helper doesn't understand how Quorvel started it." } });
        return 2;
    }
    if (auto program = own_program(); !program || !ensure_safe_location(*program)) {
        auto message = program ? ensure_safe_location(*program).error().message : std::string("The helper program can't be found.");
        out.emit("fatal", { { "code", "unsafe_location" }, { "message", message } });
        return 3;
    }
    std::error_code error;
    if (!fs::path(options->workspace).is_absolute() || !fs::is_directory(options->workspace, error)) {
        out.emit("fatal", { { "code", "workspace_missing" }, { "message", "The project folder can't be found." } });
        return 3;
    }
    static StdinInbox inbox { [](std::string const& text) { out.log(text); } };
    // Left blocked on standard input when the run ends first; the process exits around it.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            inbox.accept_line(line);
            if (inbox.is_shut_down())
                return;
        }
        inbox.close();
    }).detach();
    SupervisedRun run { *options, out, inbox };
    int code = run.run();
    out.emit("stopped");
    std::fflush(stdout);
    // Threads blocked on input or a finished request must not hold up the exit.
    std::_Exit(code);
}

}
