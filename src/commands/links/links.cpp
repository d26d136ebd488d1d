#include "generated/command_bodies.hpp"

#include "quorvel/url/whatwg_url.hpp"

namespace quorvel::commands {

std::expected<void, QuorvelError> link_open_web(AppHandle& app, std::string url)
{
    auto parsed = url::parse(url);
    if (!parsed)
        return fail(ErrorKind::Validation, "This link is malformed.");
    if (parsed->scheme != "http" && parsed->scheme != "https" && parsed->scheme != "mailto")
        return fail(ErrorKind::Validation, "Only web and email links can be opened.");
    // The normalized form goes to the opener, never the text that came in.
    if (!app.open_with_default_app(parsed->href()))
        return fail(ErrorKind::Internal, "The link could not be opened.");
    return {};
}

}
