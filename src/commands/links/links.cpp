#include "generated/command_bodies.hpp"

#include <string_view>

#include "quorvel/text/utf8.hpp"
#include "quorvel/url/whatwg_url.hpp"

namespace quorvel::commands {

namespace {

// A query field's name as a mail program reads it: percent escapes decoded, ASCII letters in lower case.
std::string field_name(std::string_view field)
{
    auto name = field.substr(0, field.find('='));
    std::string decoded;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '%' && i + 2 < name.size() && text::hex_digit_value(name[i + 1]) >= 0 && text::hex_digit_value(name[i + 2]) >= 0) {
            c = static_cast<char>(text::hex_digit_value(name[i + 1]) * 16 + text::hex_digit_value(name[i + 2]));
            i += 2;
        }
        decoded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return decoded;
}

// Mail programs attach the files a link's "attach" or "attachment" fields name: a link in a chat must not
// send the artist's files away, so those fields are dropped and the rest of the link is kept.
void drop_attachment_fields(url::Url& link)
{
    if (!link.query)
        return;
    std::string kept;
    std::string_view query = *link.query;
    while (true) {
        auto end = query.find('&');
        auto field = query.substr(0, end);
        auto name = field_name(field);
        if (name != "attach" && name != "attachment") {
            if (!kept.empty())
                kept += '&';
            kept += field;
        }
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    if (kept.empty())
        link.query.reset();
    else
        link.query = std::move(kept);
}

}

std::expected<void, QuorvelError> link_open_web(AppHandle& app, std::string url)
{
    auto parsed = url::parse(url);
    if (!parsed)
        return fail(ErrorKind::Validation, "This link is malformed.");
    if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto")
        return fail(ErrorKind::Validation, "Only web and email links can be opened.");
    if (parsed->scheme == "mailto")
        drop_attachment_fields(*parsed);
    // The normalized form goes to the opener, never the text that came in.
    if (!app.open_with_default_app(parsed->href()))
        return fail(ErrorKind::Internal, "The link could not be opened.");
    return {};
}

}
