#include "helper/control_writer.hpp"

#include "quorvel/redact/known_secrets.hpp"
#include "quorvel/redact/redact.hpp"

namespace quorvel::helper {

std::string control_line(nlohmann::json const& event)
{
    // nlohmann objects keep their keys sorted, which is the order the app expects of everything we write.
    return std::string(CONTROL_PREFIX) + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void ControlWriter::emit(std::string_view event, nlohmann::json fields)
{
    if (!fields.is_object())
        fields = nlohmann::json::object();
    // Free text can carry the service's own words, which may echo the credentials it was sent.
    for (auto const* key : { "detail", "message" })
        if (fields.contains(key) && fields[key].is_string())
            fields[key] = redact_secrets(fields[key].get_ref<std::string const&>());
    fields["event"] = std::string(event);
    write_line(control_line(fields));
}

void ControlWriter::log(std::string_view text)
{
    // Known secrets go before the cut, which could leave the start of one that the whole text would show.
    auto hidden = hide_known_secrets(text);
    std::string line;
    for (char c : std::string_view(hidden).substr(0, MAX_LOG_LINE))
        line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    auto clean = redact_secrets(line);
    // A log line must never pass for a control line.
    if (clean.starts_with(CONTROL_PREFIX))
        clean.insert(0, "> ");
    write_line(clean);
}

void ControlWriter::write_line(std::string const& line)
{
    std::lock_guard lock { m_mutex };
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

}
