#include "shell/launch_restart.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include <glib.h>

#include "log/logging.hpp"

extern char** environ;

namespace quorvel::shell {

std::optional<Restarts> parse_restarts(std::string_view text)
{
    auto space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    Restarts restarts;
    auto count = text.substr(0, space);
    auto last = text.substr(space + 1);
    auto [count_end, count_error] = std::from_chars(count.data(), count.data() + count.size(), restarts.count);
    auto [last_end, last_error] = std::from_chars(last.data(), last.data() + last.size(), restarts.last_ms);
    if (count_error != std::errc {} || last_error != std::errc {} || count_end != count.data() + count.size()
        || last_end != last.data() + last.size() || restarts.count == 0)
        return std::nullopt;
    return restarts;
}

std::string format_restarts(Restarts restarts) { return std::to_string(restarts.count) + " " + std::to_string(restarts.last_ms); }

std::optional<Restarts> next_restart(std::optional<Restarts> before, std::int64_t now_ms)
{
    // A restart long after the last one (or a last one "in the future": another boot) starts a new row.
    bool in_a_row = before && now_ms >= before->last_ms && now_ms - before->last_ms < RESTARTS_APART.count();
    unsigned count = in_a_row ? before->count + 1 : 1;
    if (count > MAX_RESTARTS_IN_A_ROW)
        return std::nullopt;
    return Restarts { count, now_ms };
}

bool is_launch_death(std::string_view message)
{
    return message.starts_with("readPIDFromPeer:") || message == "Failed to read pid from child process";
}

namespace {

    std::atomic<bool> s_allowed { false };
    std::vector<std::string>* s_arguments = nullptr;

    std::int64_t boot_clock_ms()
    {
        timespec now {};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return std::int64_t { now.tv_sec } * 1000 + now.tv_nsec / 1'000'000;
    }

    // Replaces this process by the app started again; returns only when that could not be done.
    void restart(Restarts restarts)
    {
        auto variable = std::string(RESTARTS_VARIABLE) + "=" + format_restarts(restarts);
        std::vector<char*> environment;
        for (char** entry = environ; entry && *entry; ++entry) {
            if (std::strncmp(*entry, RESTARTS_VARIABLE, std::strlen(RESTARTS_VARIABLE)) != 0
                || (*entry)[std::strlen(RESTARTS_VARIABLE)] != '=')
                environment.push_back(*entry);
        }
        environment.push_back(variable.data());
        environment.push_back(nullptr);
        std::vector<char*> arguments;
        for (auto& argument : *s_arguments)
            arguments.push_back(argument.data());
        arguments.push_back(nullptr);
        // The app started again opens what it needs itself: nothing of this one goes with it (its lock, its sockets).
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve("/proc/self/exe", arguments.data(), environment.data());
        std::fprintf(stderr, "Could not start the app again: %s\n", std::strerror(errno));
    }

    GLogWriterOutput write(GLogLevelFlags level, GLogField const* fields, gsize count, gpointer data) noexcept
    {
        if ((level & G_LOG_LEVEL_ERROR) && s_allowed.load()) {
            std::string_view message;
            for (gsize i = 0; i < count; ++i) {
                if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value)
                    message = fields[i].length < 0
                        ? std::string_view(static_cast<char const*>(fields[i].value))
                        : std::string_view(static_cast<char const*>(fields[i].value), static_cast<std::size_t>(fields[i].length));
            }
            if (is_launch_death(message)) {
                std::optional<Restarts> before;
                if (auto const* text = std::getenv(RESTARTS_VARIABLE))
                    before = parse_restarts(text);
                if (auto next = next_restart(before, boot_clock_ms())) {
                    s_allowed = false;
                    try {
                        log::error(log::CORE, "A web process ended before it had started, which ends the app: "
                                              "starting it again ({} of {} in a row)",
                            next->count, MAX_RESTARTS_IN_A_ROW);
                    } catch (...) {
                    }
                    restart(*next);
                } else {
                    try {
                        log::error(log::CORE, "A web process ended before it had started, again: the app ends");
                    } catch (...) {
                    }
                }
            }
        }
        return g_log_writer_default(level, fields, count, data);
    }

}

void restart_when_a_web_process_dies_at_launch(int argc, char** argv)
{
    // Kept for the life of the process: read by the writer whenever it restarts.
    s_arguments = new std::vector<std::string>(argv, argv + argc);
    g_log_set_writer_func(write, nullptr, nullptr);
    s_allowed = true;
}

void stop_launch_restarts() { s_allowed = false; }

}
