#include "helper/blender.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

namespace quorvel::helper {

namespace fs = std::filesystem;

ProcessSpec blender_spec(BlenderJob const& job)
{
    ProcessSpec spec;
    spec.argv = { job.blender.string(), "--background", "--factory-startup" };
    if (job.blend_file)
        spec.argv.push_back(job.blend_file->string());
    spec.argv.insert(spec.argv.end(), { "--python-exit-code", "1", "--python", job.script.string(), "--" });
    spec.argv.insert(spec.argv.end(), job.script_arguments.begin(), job.script_arguments.end());
    spec.working_folder = job.working_folder;
    return spec;
}

std::optional<Install> blender_install(ScanContext const& context)
{
    for (auto const& listing : scan_applications(context)) {
        if (listing.app.id != "blender")
            continue;
        for (auto const& install : listing.installs)
            if (install.source == "chosen" && install.supported)
                return install;
        for (auto const& install : listing.installs)
            if (install.supported)
                return install;
    }
    return std::nullopt;
}

std::optional<fs::path> write_script_file(fs::path const& folder, std::string const& stem, std::string const& source)
{
    static std::atomic<unsigned> serial { 0 };
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto path = folder / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(++serial) + ".py");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::nullopt;
    std::size_t done = 0;
    while (done < source.size()) {
        auto n = ::write(fd, source.data() + done, source.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return path;
}

}
