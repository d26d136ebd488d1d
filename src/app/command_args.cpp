#include "app/command_args.hpp"

#include <charconv>

#include "services/state/quorvel.hpp"
#include "quorvel/json/parse.hpp"

namespace quorvel {

namespace {

// Larger payloads are refused before parsing; the largest legitimate one is a pasted image.
constexpr std::size_t MAX_ARGUMENTS_BYTES = 256 * 1024 * 1024;

}

std::optional<std::uint32_t> parse_channel_id(std::string_view text)
{
    if (!text.starts_with(CHANNEL_PREFIX))
        return std::nullopt;
    auto digits = text.substr(CHANNEL_PREFIX.size());
    std::uint32_t id {};
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc {} || end != digits.data() + digits.size())
        return std::nullopt;
    return id;
}

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string state_not_managed_message(std::string_view command)
{
    return fmt::format("state not managed for field `qo` on command `{}`: the app state must be stored before "
                       "this command is used",
        command);
}

std::shared_ptr<Quorvel> ArgumentReader::state()
{
    if (m_failed)
        return nullptr;
    auto state = m_call.app ? m_call.app->state() : nullptr;
    if (!state) {
        m_failed = true;
        m_call.answer.refuse(state_not_managed_message(m_command));
    }
    return state;
}

nlohmann::json const* ArgumentReader::lookup(std::string_view key)
{
    if (m_failed)
        return nullptr;
    if (!m_parsed) {
        m_parsed = true;
        if (std::holds_alternative<RawBytes>(m_call.payload)) {
            reject(key, "expected a JSON object, but the arguments came as raw bytes");
            return nullptr;
        }
        auto const& text = std::get<std::string>(m_call.payload);
        if (text.size() > MAX_ARGUMENTS_BYTES) {
            reject(key, "the arguments are larger than 256 MiB");
            return nullptr;
        }
        auto parsed = json::parse(text);
        if (!parsed) {
            reject(key, parsed.error());
            return nullptr;
        }
        m_arguments = std::move(*parsed);
    }
    if (!m_arguments.is_object()) {
        reject(key, fmt::format("invalid type: {}, expected a JSON object of arguments", json::type_name(m_arguments)));
        return nullptr;
    }
    auto it = m_arguments.find(key);
    return it == m_arguments.end() ? &m_missing : &*it;
}

bool ArgumentReader::reject(std::string_view key, std::string_view reason)
{
    m_failed = true;
    m_call.answer.refuse(invalid_args_message(m_command, key, reason));
    return false;
}

}
