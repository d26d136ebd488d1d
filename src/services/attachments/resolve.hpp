#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "services/state/quorvel.hpp"
#include "generated/types.hpp"
#include "quorvel/error.hpp"

// Finding a project folder's attachment store for the signed-in account, and running imports off the runtime.

namespace quorvel {

struct AttachmentStoreLocation {
    std::filesystem::path project_folder;
    std::filesystem::path root;
};

inline constexpr char const* STORE_NOT_USABLE = "The attachments folder of this project can't be used.";

// session_expired, not_found "That project folder isn't on this computer." (unknown or another account's id),
// not_found "The project folder is missing. Choose it again.", storage STORE_NOT_USABLE when a link in the
// store's folders leads out of the project folder. Creates nothing.
[[nodiscard]] Result<AttachmentStoreLocation> resolve_attachment_store(Quorvel& qo, std::string const& workspace_id);

// Runs `import_attachment_files` as one task of the blocking pool and resumes the caller with its answer;
// internal "The files could not be attached." when that task fails.
asio::awaitable<Result<AttachmentImport>> import_files_blocking(
    std::filesystem::path root, std::string session_id, std::vector<std::filesystem::path> paths);

}
