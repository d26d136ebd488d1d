#include "services/state/invoke.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quorvel/json/parse.hpp"

namespace quorvel {

void InvokeResponder::refuse(std::string const& message)
{
    reject(nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void InvokeResponder::resolve_text(std::string text)
{
    resolve(json::dump(nlohmann::json(std::move(text))));
}

CallAnswer::~CallAnswer()
{
    if (m_responder)
        refuse("The command ended without answering.");
}

void CallAnswer::resolve(std::string json)
{
    if (auto responder = std::exchange(m_responder, nullptr))
        responder->resolve(std::move(json));
}

void CallAnswer::resolve_text(std::string text)
{
    if (auto responder = std::exchange(m_responder, nullptr))
        responder->resolve_text(std::move(text));
}

void CallAnswer::reject(std::string json)
{
    if (auto responder = std::exchange(m_responder, nullptr))
        responder->reject(std::move(json));
}

void CallAnswer::refuse(std::string const& message)
{
    if (auto responder = std::exchange(m_responder, nullptr))
        responder->refuse(message);
}

std::string command_not_found_message(std::string_view command)
{
    return fmt::format("Command {} not found", command);
}

}
