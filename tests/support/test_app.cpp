#include "support/test_app.hpp"

#include <atomic>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "log/logging.hpp"
#include "platform/gio_opener.hpp"

namespace quorvel::testing {

TempDir::TempDir()
{
    static std::atomic<int> counter { 0 };
    std::random_device random;
    m_path = std::filesystem::temp_directory_path()
        / ("quorvel-test-" + std::to_string(random()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    std::error_code error;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

EnvironmentLookup fake_environment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](char const* name) -> std::optional<std::string> {
        if (auto it = variables.find(name); it != variables.end())
            return it->second;
        return std::nullopt;
    };
}

namespace {

class Recorder final : public InvokeResponder {
public:
    std::future<CallResult> result() { return m_promise.get_future(); }
    void resolve(std::string json) override { m_promise.set_value({ AnswerKind::Resolved, std::move(json) }); }
    void reject(std::string json) override { m_promise.set_value({ AnswerKind::Rejected, std::move(json) }); }
    void refuse(std::string const& message) override { m_promise.set_value({ AnswerKind::Refused, message }); }

private:
    std::promise<CallResult> m_promise;
};

}

TestApp::TestApp(Environment variables)
    : environment(fake_environment(std::map<std::string, std::string>(variables)))
{
    HeadlessApp::Hooks hooks;
    hooks.on_event = [this](std::string_view event, nlohmann::ordered_json const& payload) {
        std::lock_guard lock { mutex };
        events.emplace_back(std::string(event), payload);
    };
    hooks.on_channel_frame = [this](std::uint32_t id, nlohmann::ordered_json const& frame) {
        std::lock_guard lock { mutex };
        frames.emplace_back(id, frame);
    };
    hooks.open = [this](std::string const& target) -> std::expected<void, std::string> {
        {
            std::lock_guard lock { mutex };
            opened.push_back(target);
            if (!desktop_opener)
                return open_result;
        }
        return platform::open_with_default_app(target);
    };
    hooks.pick_path = [this](std::string const& title, PickTarget target) -> std::optional<std::filesystem::path> {
        std::lock_guard lock { mutex };
        pick_titles.push_back(title);
        return pick ? pick(target) : std::nullopt;
    };
    hooks.notifications = notifications;
    hooks.file_manager = file_manager;
    hooks.clipboard = clipboard;
    hooks.pick_files = [this](std::string const& title) -> std::vector<std::filesystem::path> {
        std::lock_guard lock { mutex };
        pick_titles.push_back(title);
        return pick_many ? pick_many() : std::vector<std::filesystem::path> {};
    };
    hooks.app_data_dir = data.path() / "data";
    hooks.resources_dir = data.path() / "resources";
    hooks.log_dir = data.path() / "logs";
    app = std::make_shared<HeadlessApp>(std::move(hooks), environment);
}

void TestApp::start()
{
    auto created = Quorvel::create(app, QuorvelOptions { .app_data_dir = data.path() / "data", .resources_dir = data.path() / "resources", .environment = environment });
    ASSERT_TRUE(created.has_value()) << created.error().message;
    state = *created;
    app->manage(state);
}

CallResult TestApp::call(std::string const& command, InvokePayload payload)
{
    auto recorder = std::make_shared<Recorder>();
    auto pending = recorder->result();
    InvokeCall invocation { command, std::move(payload), CallAnswer { recorder }, app };
    if (!invoke_handler(invocation)) {
        // Dropped unanswered, as the shell expects; answer it here so the recorder is not left waiting.
        invocation.answer.refuse("not handled");
        pending.get();
        return { AnswerKind::NotHandled, {} };
    }
    // Bounded only so that a lost answer fails the test instead of hanging it: longer than any command may take on
    // a loaded machine (a pasted image's decoding tool has a 120 s last-resort limit).
    if (pending.wait_for(std::chrono::seconds(180)) != std::future_status::ready) {
        ADD_FAILURE() << command << " was never answered";
        return { AnswerKind::NotHandled, {} };
    }
    return pending.get();
}

class CapturedLog::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const
    {
        std::lock_guard lock { m_lines_mutex };
        return m_lines;
    }

protected:
    void sink_it_(spdlog::details::log_msg const& message) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        std::string line = fmt::to_string(formatted);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::lock_guard lock { m_lines_mutex };
        m_lines.push_back(std::move(line));
    }
    void flush_() override { }

private:
    mutable std::mutex m_lines_mutex;
    std::vector<std::string> m_lines;
};

CapturedLog::CapturedLog()
    : m_sink(std::make_shared<Sink>())
{
    log::add_sink(m_sink);
}

CapturedLog::~CapturedLog()
{
    log::remove_sink(m_sink);
}

std::vector<std::string> CapturedLog::lines() const
{
    return m_sink->lines();
}

bool CapturedLog::contains(std::string_view text) const
{
    for (auto const& line : lines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

}
