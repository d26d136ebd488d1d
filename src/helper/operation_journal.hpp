#pragma once

#include <filesystem>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The operations a supervised run has started and not yet reported, kept on disk so that a helper killed in the
// middle of one can tell the service at its next start that nobody knows how it ended.

namespace quorvel::helper {

// The journal is only ever written by the helper, with at most MAX_JOURNAL_IDS ids of at most
// MAX_JOURNAL_ID_BYTES bytes each (about 20 KiB): a larger file is not one it wrote and reads as empty.
inline constexpr std::size_t MAX_JOURNAL_BYTES = 64 * 1024;
// Ids kept: the most recent ones. Adding to a full journal drops the oldest, whose operation is then never
// reported as outcome_unknown.
inline constexpr std::size_t MAX_JOURNAL_IDS = 100;
// The longest request id the helper takes from the service.
inline constexpr std::size_t MAX_JOURNAL_ID_BYTES = 200;

class OperationJournal {
public:
    // The journal of one account's project folder: "journal-<digest>.json" in `folder`, which is made (0700)
    // when missing and must be the user's own real folder. None when it cannot be used.
    [[nodiscard]] static std::optional<OperationJournal> open(
        std::filesystem::path const& folder, std::string const& user_id, std::string const& workspace_id);

    // "~/.local/state/quorvel-executor"; none without a home folder.
    static std::optional<std::filesystem::path> state_folder();

    // The request ids in the journal, oldest first: the last MAX_JOURNAL_IDS distinct ids of 1 to
    // MAX_JOURNAL_ID_BYTES bytes. Read without following a link and without blocking, from a regular file of at
    // most MAX_JOURNAL_BYTES; anything else (a link, a FIFO, a device, a larger or unreadable file) counts as
    // empty.
    std::vector<std::string> unfinished() const;
    // Each answers whether the journal was written. `add` keeps the last MAX_JOURNAL_IDS ids.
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
