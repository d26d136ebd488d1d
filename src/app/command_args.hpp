#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/state/channel.hpp"
#include "services/state/invoke.hpp"
#include "quorvel/json/codec.hpp"

namespace quorvel {

template<typename T>
inline constexpr bool is_optional = false;
template<typename T>
inline constexpr bool is_optional<std::optional<T>> = true;

// The shell's rejection texts, each naming what the page's developer must fix.
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_message(std::string_view command);

// Reads a call's inputs in order for a generated wrapper. The first input that cannot be read rejects the
// call (answering it) and every read after that fails, so the body never runs.
class ArgumentReader {
public:
    ArgumentReader(InvokeCall& call, std::string_view command)
        : m_call(call)
        , m_command(command)
    {
    }

    std::shared_ptr<Quorvel> state();

    template<typename T>
    bool read(std::string_view key, T& out)
    {
        auto const* value = lookup(key);
        if (!value)
            return false;
        if (value->is_discarded()) {
            if constexpr (is_optional<T>) {
                out.reset();
                return true;
            }
            return reject(key, fmt::format("command {} missing required key {}", m_command, key));
        }
        if (auto error = decode_argument(*value, out))
            return reject(key, *error);
        return true;
    }

    template<typename T>
    bool read_channel(std::string_view key, std::optional<Channel<T>>& out)
    {
        auto const* value = lookup(key);
        if (!value)
            return false;
        if (value->is_discarded())
            return reject(key, fmt::format("command {} missing required key {}", m_command, key));
        auto id = value->is_string() ? parse_channel_id(value->get_ref<std::string const&>()) : std::nullopt;
        if (!id)
            return reject(key, fmt::format("invalid type: {}, expected a channel (\"{}\" and its id)",
                                   json::type_name(*value), CHANNEL_PREFIX));
        out.emplace(m_call.app, *id);
        return true;
    }

private:
    template<typename T>
    static json::DecodeError decode_argument(nlohmann::json const& value, T& out)
    {
        using json::decode;
        return decode(value, out);
    }

    // The value under `key`; a discarded value stands for a missing key. Null after a rejection.
    nlohmann::json const* lookup(std::string_view key);
    bool reject(std::string_view key, std::string_view reason);

    InvokeCall& m_call;
    std::string_view m_command;
    bool m_parsed { false };
    bool m_failed { false };
    nlohmann::json m_arguments;
    nlohmann::json m_missing = nlohmann::json(nlohmann::json::value_t::discarded);
};

}
