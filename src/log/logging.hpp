#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace quorvel::log {

// Targets: the module path of what logs.
inline constexpr std::string_view CORE = "quorvel_lib";
inline constexpr std::string_view APP_STATE = "quorvel_lib::quorvel";
inline constexpr std::string_view PREFERENCES = "quorvel_lib::commands::preferences";
inline constexpr std::string_view QUICK_PANE = "quorvel_lib::commands::quick_pane";

inline constexpr std::string_view LOG_FILE_NAME = "Quorvel.log";
inline constexpr std::size_t LOG_FILE_MAX_BYTES = 5 * 1024 * 1024;
inline constexpr std::size_t LOG_FILE_BACKUPS = 3;

enum class ConsoleStream {
    Stdout,
    // For the dev CLI, whose standard output carries the answers.
    Stderr,
};

struct Settings {
    ConsoleStream console = ConsoleStream::Stdout;
    // The log folder; no file output when absent.
    std::optional<std::filesystem::path> folder {};
    // The size at which the log file is rotated: it becomes "Quorvel.1.log", the older ones move up by one.
    std::size_t max_file_bytes = LOG_FILE_MAX_BYTES;
};

// Sets the outputs of every target: the console stream, then the log file. The level filter is info.
// Until this runs, log lines are dropped.
void init(Settings const& settings);
// Whether `init` has run: until then nothing is written anywhere.
bool is_initialized();
// An extra output, for the web view and for tests.
void add_sink(spdlog::sink_ptr sink);
void remove_sink(spdlog::sink_ptr const& sink);

std::shared_ptr<spdlog::logger> logger(std::string_view target);

template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    logger(target)->debug(format, std::forward<Args>(args)...);
}
template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    logger(target)->info(format, std::forward<Args>(args)...);
}
template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    logger(target)->warn(format, std::forward<Args>(args)...);
}
template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    logger(target)->error(format, std::forward<Args>(args)...);
}

}
