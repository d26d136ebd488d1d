#include "generated/command_bodies.hpp"

#include <system_error>

namespace quorvel::commands {

namespace {

std::string_view file_name(LegalDocument document)
{
    switch (document) {
    case LegalDocument::License:
        return "LICENSE.txt";
    case LegalDocument::ThirdPartyNotices:
        return "THIRD-PARTY-NOTICES.txt";
    }
    return {};
}

}

std::expected<void, QuorvelError> legal_open(AppHandle& app, LegalDocument document)
{
    auto resources = app.resources_dir();
    if (!resources)
        return fail(ErrorKind::Internal, "The app's files could not be found.");
    auto path = *resources / "legal" / file_name(document);
    std::error_code error;
    // Links are followed; a folder of that name does not count.
    if (!std::filesystem::is_regular_file(path, error))
        return fail(ErrorKind::NotFound, "This build does not include the legal texts.");
    if (!app.open_with_default_app(path.string()))
        return fail(ErrorKind::Internal, "The document could not be opened.");
    return {};
}

}
