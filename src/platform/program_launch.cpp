#include "platform/program_launch.hpp"

#include <glib.h>
#include <unistd.h>

#include "platform/own_environment.hpp"

namespace quorvel::platform {

std::expected<void, std::string> launch_detached(std::filesystem::path const& program, std::vector<std::string> const& arguments,
    std::filesystem::path const& working_dir)
{
    std::vector<gchar*> argv;
    auto program_text = program.string();
    argv.push_back(program_text.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD the program is started through an intermediate child, so it is never
    // our child to reap; exec failures still come back as an error.
    // Without G_SPAWN_SEARCH_PATH the program is taken as the path it is.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    auto folder = working_dir.string();
    auto environment = without_own_variables(environ);
    auto envp = environment_pointers(environment);
    if (!g_spawn_async(folder.empty() ? nullptr : folder.c_str(), argv.data(), envp.data(), flags, nullptr, nullptr, nullptr, &error)) {
        std::string message = error ? error->message : "the program could not be started";
        g_clear_error(&error);
        return std::unexpected(message);
    }
    return {};
}

}
