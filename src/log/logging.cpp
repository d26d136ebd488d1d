#include "log/logging.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace quorvel::log {

namespace {

// "[2026-12-14][13:56:15][quorvel_lib][INFO] Application starting up"
constexpr char const* LINE_PATTERN = "[%Y-%m-%d][%H:%M:%S][%n][%^%L%$] %v";

class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(spdlog::details::log_msg const& message, std::tm const&, spdlog::memory_buf_t& destination) override
    {
        // The levels are error, warn, info and debug; spdlog spells one of them "warning".
        auto spelled = spdlog::level::to_string_view(message.level);
        std::string_view name = message.level == spdlog::level::warn ? "warn" : std::string_view(spelled.data(), spelled.size());
        for (char letter : name)
            destination.push_back(static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<UpperLevelFlag>('L').set_pattern(LINE_PATTERN);
    return formatter;
}

// Every logger writes to one distributing sink, whose outputs can change while other threads log.
struct Registry {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs { std::make_shared<spdlog::sinks::dist_sink_mt>() };
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> base_sinks;
    std::vector<spdlog::sink_ptr> extra_sinks;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::atomic<bool> initialized { false };

    // Called with the mutex held.
    void publish()
    {
        auto sinks = base_sinks;
        sinks.insert(sinks.end(), extra_sinks.begin(), extra_sinks.end());
        outputs->set_sinks(std::move(sinks));
    }
};

Registry& registry()
{
    // Never destroyed: threads still running while the process ends (the exit deadline, transfers that ignore
    // cancellation) log after `main` has returned and the static objects are being torn down. Every line is
    // flushed as it is written, so nothing is lost by skipping the destructor.
    static Registry& instance = *new Registry;
    return instance;
}

}

void init(Settings const& settings)
{
    std::vector<spdlog::sink_ptr> sinks;
    if (settings.console == ConsoleStream::Stdout)
        sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    else
        sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (settings.folder) {
        try {
            std::filesystem::create_directories(*settings.folder);
            // Capped: a long-running app keeps at most the current file and LOG_FILE_BACKUPS older ones.
            // Close-on-exec at every open (rotation opens it anew): no program the app starts, nor the release
            // that replaces it after an update, gets the log file.
            spdlog::file_event_handlers events;
            events.after_open = [](spdlog::filename_t const&, std::FILE* file) {
                if (int fd = ::fileno(file); fd >= 0)
                    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
            };
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                (*settings.folder / LOG_FILE_NAME).string(), settings.max_file_bytes, LOG_FILE_BACKUPS, false, events));
        } catch (std::exception const& error) {
            fmt::print(stderr, "Can't open the log file in {}: {}\n", settings.folder->string(), error.what());
        }
    }
    for (auto& sink : sinks)
        sink->set_formatter(line_formatter());
    auto& state = registry();
    std::lock_guard lock { state.mutex };
    state.base_sinks = std::move(sinks);
    state.publish();
    state.initialized.store(true);
}

bool is_initialized()
{
    return registry().initialized.load();
}

void add_sink(spdlog::sink_ptr sink)
{
    sink->set_formatter(line_formatter());
    auto& state = registry();
    std::lock_guard lock { state.mutex };
    state.extra_sinks.push_back(std::move(sink));
    state.publish();
}

void remove_sink(spdlog::sink_ptr const& sink)
{
    auto& state = registry();
    std::lock_guard lock { state.mutex };
    std::erase(state.extra_sinks, sink);
    state.publish();
}

std::shared_ptr<spdlog::logger> logger(std::string_view target)
{
    auto& state = registry();
    std::lock_guard lock { state.mutex };
    if (auto it = state.loggers.find(target); it != state.loggers.end())
        return it->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), state.outputs);
    created->set_level(spdlog::level::info);
    created->flush_on(spdlog::level::info);
    state.loggers.emplace(std::string(target), created);
    return created;
}

}
