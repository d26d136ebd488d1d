#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "app/headless_app.hpp"
#include "services/state/invoke.hpp"
#include "services/state/quorvel.hpp"
#include "support/fake_clipboard.hpp"
#include "support/recording_file_manager.hpp"
#include "support/recording_notifications.hpp"

namespace quorvel::testing {

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// An environment of the test's own, so no test reads the developer's variables.
EnvironmentLookup fake_environment(std::map<std::string, std::string> variables);

enum class AnswerKind {
    Resolved,
    Rejected,
    Refused,
    NotHandled,
};

struct CallResult {
    AnswerKind kind;
    std::string text; // JSON text for Resolved/Rejected, the message for Refused
    nlohmann::json json() const { return nlohmann::json::parse(text); }
};

// The application as the tests drive it: records events, channel frames and opened links.
struct TestApp {
    using Environment = std::initializer_list<std::pair<std::string const, std::string>>;
    explicit TestApp(Environment environment = {});

    // Builds and manages the app state (with a temporary app data folder) unless told otherwise.
    void start();

    // Calls a command through the dispatcher and waits for its one answer.
    // `payload` is the arguments' JSON text, or raw bytes.
    CallResult call(std::string const& command, InvokePayload payload);

    TempDir data;
    std::shared_ptr<HeadlessApp> app;
    std::shared_ptr<Quorvel> state;
    std::mutex mutex;
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::vector<std::pair<std::uint32_t, nlohmann::ordered_json>> frames;
    // What the opener answers.
    std::expected<void, std::string> open_result {};
    // Hands the recorded opens to the desktop's real opener (GIO) instead of answering `open_result`.
    bool desktop_opener = false;
    // Answers the open dialog (none: cancelled); the titles it was shown with are recorded.
    std::function<std::optional<std::filesystem::path>(PickTarget)> pick {};
    std::vector<std::string> pick_titles;
    // Answers the several-files dialog (empty: cancelled); its titles go to `pick_titles` too.
    std::function<std::vector<std::filesystem::path>()> pick_many {};
    // Receives the notifications; none reaches the desktop.
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    // Receives the requests to show files in their folder; none reaches the desktop.
    std::shared_ptr<RecordingFileManager> file_manager = std::make_shared<RecordingFileManager>();
    // Stands in for the desktop clipboard; empty until the test fills it.
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    EnvironmentLookup environment;
};

// Collects formatted log lines.
class CapturedLog {
public:
    CapturedLog();
    ~CapturedLog();
    std::vector<std::string> lines() const;
    bool contains(std::string_view text) const;

private:
    class Sink;
    std::shared_ptr<Sink> m_sink;
};

}
