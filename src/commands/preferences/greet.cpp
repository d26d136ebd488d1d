#include "generated/command_bodies.hpp"

#include <fmt/format.h>

#include "log/logging.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel::commands {

namespace {

constexpr std::size_t MAX_NAME_CHARACTERS = 100;

}

std::expected<std::string, std::string> greet(std::string name)
{
    // Counted in characters, not bytes: a name in any script gets the same allowance.
    if (text::count_scalars(name) > MAX_NAME_CHARACTERS) {
        auto message = fmt::format("Name too long (max {} characters)", MAX_NAME_CHARACTERS);
        log::warn(log::PREFERENCES, "Invalid greet input: {}", message);
        return std::unexpected(std::move(message));
    }
    log::info(log::PREFERENCES, "Greeting user: {}", name);
    return fmt::format("Hello, {}! Welcome to Quorvel.", name);
}

}
