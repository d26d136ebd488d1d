#include "services/updates/relaunch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "platform/own_environment.hpp"
#include "quorvel/files/inherited_descriptors.hpp"

namespace quorvel {

namespace {

    std::mutex s_mutex;
    std::optional<std::filesystem::path> s_program;

}

void request_relaunch(std::filesystem::path program)
{
    std::lock_guard lock { s_mutex };
    s_program = std::move(program);
}

std::optional<std::filesystem::path> take_relaunch()
{
    std::lock_guard lock { s_mutex };
    return std::exchange(s_program, std::nullopt);
}

void relaunch_if_requested()
{
    auto program = take_relaunch();
    if (!program)
        return;
    // The new release gets the three standard streams and nothing else of this image: the single-instance lock and
    // socket, the log file and the connections go with it. Ours are opened close-on-exec; this also covers what
    // libraries opened without it. Marked rather than closed: other threads may still use theirs until the exec.
    files::close_on_exec_from(3);
    std::string path = program->string();
    char* const arguments[] = { path.data(), nullptr };
    // The new release decides its own settings from the session's environment, as a first start does.
    auto environment = platform::without_own_variables(environ);
    ::execve(path.c_str(), arguments, platform::environment_pointers(environment).data());
    std::fprintf(stderr, "Restarting after the update failed: %s\n", std::strerror(errno));
}

}
