#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The operations a supervised run has started and not yet reported, kept on disk so that a helper killed in the
// middle of one can tell the service at its next start that nobody knows how it ended.

namespace quorvel::helper {

class OperationJournal {
public:
    // The journal of one account's project folder: "journal-<digest>.json" in `folder`, which is made (0700)
    // when missing and must be the user's own real folder. None when it cannot be used.
    [[nodiscard]] static std::optional<OperationJournal> open(
        std::filesystem::path const& folder, std::string const& user_id, std::string const& workspace_id);

    // "~/.local/state/quorvel-executor"; none without a home folder.
    static std::optional<std::filesystem::path> state_folder();

    // The request ids in the journal; an unreadable journal counts as empty.
    std::vector<std::string> unfinished() const;
    // Each answers whether the journal was written.
    bool add(std::string const& request_id);
    bool remove(std::string const& request_id);

    std::filesystem::path const& path() const { return m_path; }

private:
    explicit OperationJournal(std::filesystem::path path)
        : m_path(std::move(path))
    {
    }

    bool write(std::vector<std::string> const& ids);

    std::filesystem::path m_path;
};

}
