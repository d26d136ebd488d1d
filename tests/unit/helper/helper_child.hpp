#pragma once

// The helper program run by a test: standard input to write, standard output read line by line.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::helper::testing {

class HelperChild {
public:
    HelperChild(std::vector<std::string> argv, std::vector<std::string> env, std::filesystem::path const& cwd)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        std::vector<char*> args, vars;
        for (auto& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        for (auto& var : env)
            vars.push_back(var.data());
        vars.push_back(nullptr);
        if (::posix_spawn(&m_pid, argv[0].c_str(), &actions, nullptr, args.data(), vars.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_reader = std::thread([this, fd = out[0]] {
            std::string pending;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                pending.append(buffer, static_cast<std::size_t>(n));
                std::lock_guard lock { m_mutex };
                for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
                    m_lines.push_back(pending.substr(0, nl));
                    pending.erase(0, nl + 1);
                }
                m_changed.notify_all();
            }
            ::close(fd);
            std::lock_guard lock { m_mutex };
            m_closed = true;
            m_changed.notify_all();
        });
    }

    ~HelperChild()
    {
        close_input();
        if (m_pid > 0 && !m_exit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
    }

    bool started() const { return m_pid > 0; }

    void send(std::string const& line)
    {
        auto text = line + "\n";
        [[maybe_unused]] auto n = ::write(m_in, text.data(), text.size());
    }

    // Sends a signal to the helper alone, as an outside kill would.
    void signal(int number) { ::kill(m_pid, number); }

    void close_input()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }

    // The next control event named `event` after the ones of that name already taken; none when time runs out or
    // the child's output ends. The default wait is long because a sanitizer-built helper on a busy machine took over
    // 30 s to say "connecting"; a test that expects nothing names its own shorter wait.
    std::optional<nlohmann::json> next_event(std::string const& event, std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        std::unique_lock lock { m_mutex };
        std::optional<nlohmann::json> found;
        m_changed.wait_for(lock, limit, [&] {
            auto& taken = m_taken[event];
            for (; taken < m_lines.size(); ++taken) {
                auto const& line = m_lines[taken];
                if (!line.starts_with("QUORVEL_CONTROL "))
                    continue;
                auto value = nlohmann::json::parse(line.substr(16), nullptr, false);
                if (value.is_object() && value.value("event", "") == event) {
                    found = value;
                    ++taken;
                    return true;
                }
            }
            return m_closed;
        });
        return found;
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock { m_mutex };
        return m_lines;
    }

    // The exit code, or none when the helper is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_exit;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

private:
    pid_t m_pid { -1 };
    int m_in { -1 };
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::map<std::string, std::size_t> m_taken;
    bool m_closed { false };
    std::optional<int> m_exit;
};

}
