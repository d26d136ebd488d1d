#include "services/updates/relaunch.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <unistd.h>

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
    // Descriptors are opened close-on-exec, so the single-instance lock and socket go with this image.
    std::string path = program->string();
    char* const arguments[] = { path.data(), nullptr };
    ::execv(path.c_str(), arguments);
    std::fprintf(stderr, "Restarting after the update failed: %s\n", std::strerror(errno));
}

}
