#include "services/apps/app_test.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "log/logging.hpp"
#include "quorvel/api/asset_preview.hpp"
#include "services/apps/helper_runs.hpp"
#include "quorvel/base64.hpp"

namespace quorvel::apps {

namespace {

// The whole regular file at `path` without following a link at its end, when it holds at most `cap` bytes.
std::optional<std::string> read_capped_file(std::filesystem::path const& path, std::uintmax_t cap)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    platform::UniqueFd file { fd };
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > cap)
        return std::nullopt;
    std::string bytes;
    std::array<char, 65536> buffer;
    while (true) {
        auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
        // The file grew after fstat: still never more than the cap.
        if (bytes.size() > cap)
            return std::nullopt;
    }
    return bytes;
}

}

bool is_known_test_stage(std::string_view stage)
{
    return stage == "starting_app" || stage == "building_scene" || stage == "saving" || stage == "checking";
}

double tenths_of_seconds(std::chrono::steady_clock::duration elapsed)
{
    double seconds = std::chrono::duration<double>(elapsed).count();
    return std::round(seconds * 10.0) / 10.0;
}

std::optional<std::string> read_test_preview(std::string_view id, std::string_view path_text)
{
    // The file is opened by its C string: a NUL would end the name there, before the checks below.
    if (path_text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path path { std::string(path_text) };
    if (!path.is_absolute())
        return std::nullopt;
    if (path.filename().string() != std::string(id) + ".png")
        return std::nullopt;
    if (path.parent_path().filename().string() != PREVIEW_FOLDER)
        return std::nullopt;
    auto bytes = read_capped_file(path, PREVIEW_CAP);
    if (!bytes)
        return std::nullopt;
    return "data:image/png;base64," + base64_encode(*bytes);
}

AppTestResult failed_test_result(std::string id, std::string reason, double seconds)
{
    return AppTestResult { .ok = false, .id = std::move(id), .version = std::nullopt, .seconds = seconds,
        .preview = std::nullopt, .reason = std::move(reason) };
}

AppTestResult finish_test_result(std::string id, RawTestResult const& raw)
{
    if (raw.detail && !raw.detail->empty())
        log::warn(APP_TEST_TARGET, "Testing {} failed: {}", id, *raw.detail);
    AppTestResult result;
    result.preview = raw.preview ? read_test_preview(id, *raw.preview) : std::nullopt;
    result.ok = raw.ok;
    result.version = raw.version;
    result.seconds = raw.seconds;
    if (raw.ok)
        result.reason = std::nullopt;
    else
        result.reason = raw.reason.value_or("failed");
    result.id = std::move(id);
    return result;
}

}
