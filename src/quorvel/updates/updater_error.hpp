#pragma once

#include <string>

#include "generated/types.hpp"

namespace quorvel::updates {

// What went wrong in the updater, in the groups that decide the reason the web interface shows.
enum class UpdaterFailure {
    NoManifest,      // the endpoint answered a non-success status
    NoPlatformEntry, // the manifest has nothing for this platform
    Signature,       // the signature does not verify (other key, mismatch, legacy algorithm, malformed)
    Transport,       // the HTTP client got no complete answer
    DownloadStatus,  // the download answered a non-success status
    Other,           // file system, undecodable signature text, unreadable manifest, size limits, install steps
};

struct UpdaterError {
    UpdaterFailure failure { UpdaterFailure::Other };
    // For the log; never holds bodies or headers.
    std::string description;
};

constexpr UpdateFailure download_failure_reason(UpdaterFailure failure)
{
    switch (failure) {
    case UpdaterFailure::NoManifest:
    case UpdaterFailure::NoPlatformEntry:
        return UpdateFailure::Unavailable;
    case UpdaterFailure::Signature:
        return UpdateFailure::Signature;
    case UpdaterFailure::Transport:
    case UpdaterFailure::DownloadStatus:
    case UpdaterFailure::Other:
        break;
    }
    return UpdateFailure::Network;
}

constexpr UpdateFailure install_failure_reason(UpdaterFailure failure)
{
    return failure == UpdaterFailure::Other ? UpdateFailure::Install : download_failure_reason(failure);
}

}
