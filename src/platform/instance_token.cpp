#include "platform/instance_token.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "quorvel/files/file_io.hpp"

namespace quorvel::platform::instance {

std::optional<TokenFile> read_token_file(std::filesystem::path const& path)
{
    auto fd = files::open_regular_for_reading(path, files::FollowLinks::No);
    if (!fd)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd->get(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return std::nullopt;
    auto text = files::read_all(*fd, 4096);
    if (!text)
        return std::nullopt;
    auto line_end = text->find('\n');
    if (line_end != TOKEN_BYTES * 2)
        return std::nullopt;
    auto socket_end = text->find('\n', line_end + 1);
    TokenFile file { text->substr(0, line_end), text->substr(line_end + 1, socket_end - line_end - 1) };
    return file;
}

std::expected<void, TokenWriteFailure> write_token_file(std::filesystem::path const& path, TokenFile const& file)
{
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    auto temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    auto const text = file.token + "\n" + file.socket_path.native() + "\n";
    // The rename replaces a link, a FIFO or any file in its place without following, opening or reading it.
    auto written = files::write_file_whole(temporary, path, text, 0600);
    struct stat info { };
    if (!written && written.error().step == files::WriteFailure::Step::Replace && ::lstat(path.c_str(), &info) == 0
        && S_ISDIR(info.st_mode)) {
        // A folder cannot be renamed over: an empty one goes, one with something in it is set aside.
        if (::rmdir(path.c_str()) != 0) {
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch());
            if (auto aside = files::set_aside_unreadable(path, now.count()); !aside)
                return std::unexpected(TokenWriteFailure {
                    fmt::format("cannot move the folder {} aside: {}", path.string(), aside.error()), aside.error() });
        }
        written = files::write_file_whole(temporary, path, text, 0600);
    }
    if (!written)
        return std::unexpected(TokenWriteFailure {
            fmt::format("cannot write {}: {}", path.string(), written.error().reason), written.error().reason });
    return {};
}

}
