#include "quorvel/recovery/recovery_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "log/logging.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/json/parse.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel::recovery {

namespace {

constexpr std::string_view LOG = "quorvel_lib::commands::recovery";

RecoveryError io_error(std::string message)
{
    return RecoveryError { RecoveryError::IoError { std::move(message) } };
}

bool is_ascii_alphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The whole of `^[a-zA-Z0-9_-]+(\.[a-zA-Z0-9]+)?$`. Matched by hand: a regex `$` may also match before a final
// newline, which would let "name\n" through.
bool matches_name_pattern(std::string_view name)
{
    std::size_t at = 0;
    while (at < name.size() && (is_ascii_alphanumeric(name[at]) || name[at] == '_' || name[at] == '-'))
        ++at;
    if (at == 0)
        return false;
    if (at == name.size())
        return true;
    if (name[at] != '.')
        return false;
    auto const extension = name.substr(at + 1);
    if (extension.empty())
        return false;
    for (char c : extension) {
        if (!is_ascii_alphanumeric(c))
            return false;
    }
    return true;
}

// Two saves of one name would otherwise share the temporary file.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

std::mutex& save_mutex()
{
    static std::mutex mutex;
    return mutex;
}

std::filesystem::path file_in(std::filesystem::path const& folder, std::string_view name, std::string_view suffix)
{
    return folder / fmt::format("{}{}", name, suffix);
}

}

std::optional<std::string> check_name(std::string_view name)
{
    if (name.empty())
        return "Filename cannot be empty";
    if (text::count_scalars(name) > MAX_NAME_CHARACTERS)
        return fmt::format("Filename too long (max {} characters)", MAX_NAME_CHARACTERS);
    if (!matches_name_pattern(name))
        return "Invalid filename: only alphanumeric characters, dashes, underscores, and dots allowed";
    return std::nullopt;
}

std::expected<std::filesystem::path, RecoveryError> recovery_folder(
    std::expected<std::filesystem::path, std::string> const& app_data_dir)
{
    if (!app_data_dir)
        return std::unexpected(io_error(fmt::format("Failed to get app data directory: {}", app_data_dir.error())));
    auto folder = *app_data_dir / FOLDER_NAME;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(io_error(fmt::format("Failed to create recovery directory: {}", error.message())));
    return folder;
}

std::expected<void, RecoveryError> save(
    std::expected<std::filesystem::path, std::string> const& app_data_dir, std::string_view name,
    nlohmann::json const& data)
{
    log::info(LOG, "Saving emergency data to file: {}", name);
    if (auto problem = check_name(name))
        return std::unexpected(RecoveryError { RecoveryError::ValidationError { std::move(*problem) } });

    std::string text;
    try {
        text = data.dump(2);
    } catch (nlohmann::json::exception const& e) {
        log::error(LOG, "Failed to serialize emergency data: {}", e.what());
        return std::unexpected(RecoveryError { RecoveryError::ParseError { e.what() } });
    }
    if (text.size() > MAX_DATA_BYTES)
        return std::unexpected(RecoveryError { RecoveryError::DataTooLarge { MAX_DATA_BYTES } });

    auto folder = recovery_folder(app_data_dir);
    if (!folder)
        return std::unexpected(std::move(folder.error()));
    auto const target = file_in(*folder, name, ".json");
    auto const temporary = file_in(*folder, name, ".tmp");

    std::lock_guard lock { save_mutex() };
    // Private: a crash record may hold whatever the page knew.
    if (auto written = files::write_file_whole(temporary, target, text, 0600); !written) {
        auto& failure = written.error();
        if (failure.step == files::WriteFailure::Step::Write) {
            log::error(LOG, "Failed to write emergency data file: {}", failure.reason);
        } else {
            log::error(LOG, "Failed to finalize emergency data file: {}", failure.reason);
            if (failure.cleanup_failure)
                log::warn(LOG, "Failed to remove temp file after rename failure: {}", *failure.cleanup_failure);
        }
        return std::unexpected(io_error(std::move(failure.reason)));
    }
    log::info(LOG, "Successfully saved emergency data to {}", target.string());
    return {};
}

std::expected<nlohmann::json, RecoveryError> load(
    std::expected<std::filesystem::path, std::string> const& app_data_dir, std::string_view name)
{
    log::info(LOG, "Loading emergency data from file: {}", name);
    if (auto problem = check_name(name))
        return std::unexpected(RecoveryError { RecoveryError::ValidationError { std::move(*problem) } });
    auto folder = recovery_folder(app_data_dir);
    if (!folder)
        return std::unexpected(std::move(folder.error()));

    auto const path = file_in(*folder, name, ".json");
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) {
        log::info(LOG, "Recovery file not found: {}", path.string());
        return std::unexpected(RecoveryError { RecoveryError::FileNotFound {} });
    }
    auto text = files::read_whole_file(path);
    if (!text) {
        log::error(LOG, "Failed to read recovery file: {}", text.error().reason);
        return std::unexpected(io_error(std::move(text.error().reason)));
    }
    auto value = json::parse(*text);
    if (!value) {
        log::error(LOG, "Failed to parse recovery JSON: {}", value.error());
        return std::unexpected(RecoveryError { RecoveryError::ParseError { std::move(value.error()) } });
    }
    log::info(LOG, "Successfully loaded emergency data");
    return std::move(*value);
}

std::uint32_t remove_old_listed_files(std::function<ListingStep()> const& next_step, std::int64_t limit)
{
    std::uint32_t removed = 0;
    std::optional<std::string> listing_failure;
    bool failed_last_step = false;
    while (true) {
        auto step = next_step();
        if (!step) {
            if (!listing_failure)
                listing_failure = std::move(step.error());
            // Reading on after a failed step usually fails again at the same place: that ends the listing.
            if (failed_last_step)
                break;
            failed_last_step = true;
            continue;
        }
        failed_last_step = false;
        if (!*step)
            break;
        auto const& path = **step;
        if (path.extension() != ".json")
            continue;
        // The entry's own information: a link is judged by its own age, never through it (a dangling one would
        // otherwise stay for ever, with a warning at every start).
        struct stat status { };
        if (::lstat(path.c_str(), &status) != 0) {
            log::warn(LOG, "Failed to get file metadata: {}", std::generic_category().message(errno));
            continue;
        }
        auto const modified = static_cast<std::int64_t>(status.st_mtim.tv_sec);
        if (modified < 0) {
            log::warn(LOG, "Failed to convert modification time: {}", "it is before 1970");
            continue;
        }
        if (modified >= limit)
            continue;
        if (auto gone = files::remove_file(path); !gone) {
            log::warn(LOG, "Failed to remove old recovery file: {}", gone.error());
            continue;
        }
        log::info(LOG, "Removed old recovery file: {}", path.string());
        ++removed;
    }
    if (listing_failure)
        log::warn(LOG, "Failed to read directory entry: {}", *listing_failure);
    return removed;
}

std::expected<std::uint32_t, RecoveryError> remove_old_files(
    std::expected<std::filesystem::path, std::string> const& app_data_dir,
    std::chrono::system_clock::time_point now)
{
    log::info(LOG, "Cleaning up old recovery files");
    auto folder = recovery_folder(app_data_dir);
    if (!folder)
        return std::unexpected(std::move(folder.error()));

    auto const now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (now_seconds < 0)
        return std::unexpected(io_error("The system clock is set before 1970"));
    auto const limit = now_seconds - MAX_AGE.count();

    DirPtr listing { ::opendir(folder->c_str()) };
    if (!listing) {
        auto reason = std::generic_category().message(errno);
        log::error(LOG, "Failed to read recovery directory: {}", reason);
        return std::unexpected(io_error(std::move(reason)));
    }
    auto removed = remove_old_listed_files([&]() -> ListingStep {
        while (true) {
            errno = 0;
            auto const* entry = ::readdir(listing.get());
            if (!entry) {
                if (errno != 0)
                    return std::unexpected(std::generic_category().message(errno));
                return std::optional<std::filesystem::path> {};
            }
            std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                return std::optional { *folder / name };
        }
    }, limit);
    log::info(LOG, "Cleanup complete. Removed {} old recovery files", removed);
    return removed;
}

}
