// Attachment throughput: importing a 1 GiB file against the machine's own read and SHA-256 rates measured in
// the same run, a pasted 3840×2160 RGBA image turned into a stored PNG, and the CPU time of the pasted-image tool's
// whole run on that image's PNG.
// Usage: quorvel_attachment_bench [folder on the disk to measure] [runs] [--json figures.json]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clipboard.hpp"
#include "quorvel/attachments/clipboard_png.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/attachments/import.hpp"
#include "quorvel/attachments/pasted.hpp"

namespace fs = std::filesystem;
using namespace quorvel;

namespace {

constexpr std::uint64_t GIB = 1024ull * 1024 * 1024;
constexpr char const* SESSION = "0b7e1c52-4f1a-4c8e-9d4e-2a6f3b9c1d00";

// CPU time (user and system) of one run of the pasted-image tool with `input` as its standard input; none when the
// run failed.
std::optional<double> tool_cpu_seconds(fs::path const& input)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = QUORVEL_CLIPBOARD_IMAGE_TOOL;
    char* argv[] = { program.data(), nullptr };
    char* envp[] = { nullptr };
    pid_t pid = -1;
    int const started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return std::nullopt;
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    auto seconds = [](timeval const& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_of(std::function<void()> const& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void write_random_file(fs::path const& path, std::uint64_t size)
{
    std::mt19937_64 random { 7 };
    std::vector<std::uint64_t> block(1024 * 1024 / 8);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
        for (auto& word : block)
            word = random();
        if (::write(fd, block.data(), block.size() * 8) < 0)
            break;
    }
    ::fsync(fd);
    ::close(fd);
}

void read_whole(fs::path const& path)
{
    std::vector<char> buffer(files::READ_CHUNK);
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer.data(), buffer.size()) > 0) { }
    ::close(fd);
}

// A screen's worth of interface: flat panels, gradients, and fine detail that compresses like text.
std::string screenshot_pixels(std::uint32_t width, std::uint32_t height)
{
    std::string pixels(static_cast<std::size_t>(width) * height * 4, '\0');
    std::mt19937 random { 3 };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = reinterpret_cast<unsigned char*>(&pixels[(static_cast<std::size_t>(y) * width + x) * 4]);
            bool panel = x < width / 5 || y < 60;
            bool viewport = !panel && x > width / 3 && y > height / 5;
            bool text = !panel && !viewport && (y % 18) < 11 && (random() % 3 == 0);
            unsigned char value = panel ? 40 : viewport ? static_cast<unsigned char>((x + y) / 24) : text ? 220 : 30;
            p[0] = value;
            p[1] = static_cast<unsigned char>(viewport ? value / 2 + 40 : value);
            p[2] = static_cast<unsigned char>(viewport ? 255 - value : value);
            p[3] = 255;
        }
    }
    return pixels;
}

}

int main(int argc, char** argv)
{
    fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // With --json <file>, the figures are also written there for scripts/bench.sh.
    std::optional<fs::path> json_file;
    if (argc > 4 && std::string_view(argv[3]) == "--json")
        json_file = argv[4];
    bool failed = false;
    auto folder = base / ("quorvel-attachment-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto source = folder / "big.mov";
    std::printf("writing a 1 GiB file in %s\n", folder.c_str());
    write_random_file(source, GIB);

    std::vector<double> read_rates, hash_rates, write_rates, reference_rates, copy_rates;
    std::string memory(256ull * 1024 * 1024, '\x5a');
    for (int run = 0; run < runs; ++run) {
        read_rates.push_back(1.0 / seconds_of([&] { read_whole(source); }));
        hash_rates.push_back(1.0 / seconds_of([&] {
            for (int i = 0; i < 4; ++i)
                (void)files::sha256_hex(memory);
        }));
        // Writing and syncing 1 GiB, the floor of any copy into the store.
        write_rates.push_back(1.0 / seconds_of([&] {
            int fd = ::open((folder / "written.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            for (int i = 0; i < 4; ++i)
                if (::write(fd, memory.data(), memory.size()) < 0)
                    break;
            ::fsync(fd);
            ::close(fd);
        }));
        fs::remove(folder / "written.bin");
        auto root = folder / ("store-" + std::to_string(run));
        // Over the copy limit: referenced where it lies, so the import is the hashing read alone.
        reference_rates.push_back(1.0 / seconds_of([&] {
            auto answer = import_attachment_files(root, SESSION, { source });
            if (answer.attachments.size() != 1) {
                std::printf("import failed\n");
                failed = true;
            }
        }));
        // With the limit raised, the same file copied into the store while it is hashed.
        copy_rates.push_back(1.0 / seconds_of([&] {
            auto answer = import_attachment_files(root, SESSION, { source }, ImportLimits { .max_copied_bytes = 2 * GIB });
            if (answer.attachments.size() != 1) {
                std::printf("import failed\n");
                failed = true;
            }
        }));
        fs::remove_all(root);
    }
    double read = median(read_rates), hash = median(hash_rates);
    double floor = std::min(read, hash);
    std::printf("read %.2f GiB/s, SHA-256 %.2f GiB/s, floor %.2f GiB/s\n", read, hash, floor);
    std::printf("import, referenced: %.2f GiB/s (%.2fx floor)\n", median(reference_rates), median(reference_rates) / floor);
    double write = median(write_rates);
    std::printf("import, copied:     %.2f GiB/s (%.2fx floor; writing and syncing alone %.2f GiB/s, %.2fx of that)\n",
        median(copy_rates), median(copy_rates) / floor, write, median(copy_rates) / std::min(floor, write));
    fs::remove(source);

    auto const pixels = screenshot_pixels(3840, 2160);
    std::vector<double> paste_times, decode_times, tool_times;
    std::size_t png_size = 0;
    for (int run = 0; run < std::max(runs, 5); ++run) {
        auto root = folder / ("paste-" + std::to_string(run));
        std::string png;
        paste_times.push_back(seconds_of([&] {
            png = encode_clipboard_png({ 3840, 2160, pixels }).value();
            auto saved = save_pasted_image(root, SESSION, pasted_image_name(png), png);
            if (!saved) {
                std::printf("paste failed\n");
                failed = true;
            }
        }));
        png_size = png.size();
        // The clipboard hands the image over as a PNG; reading it back is the step before the one above.
        decode_times.push_back(seconds_of([&] { (void)platform::decode_clipboard_image({ "image/png", png }); }));
        // The paste as the app runs it: the tool reads that PNG, checks it is whole, decodes and encodes it.
        auto const input = folder / "clipboard.png";
        auto const written = files::write_file_whole(folder / "clipboard.png.tmp", input, png);
        if (auto cpu = written ? tool_cpu_seconds(input) : std::nullopt) {
            tool_times.push_back(*cpu);
        } else {
            std::printf("the pasted-image tool failed\n");
            failed = true;
        }
        fs::remove(input);
        fs::remove_all(root);
    }
    std::printf("3840x2160 RGBA to a stored PNG: %.0f ms (PNG %.1f MiB); decoding the clipboard PNG first: %.0f ms\n",
        median(paste_times) * 1000, png_size / 1048576.0, median(decode_times) * 1000);
    double const tool_ms = tool_times.empty() ? 0 : median(tool_times) * 1000;
    std::printf("the pasted-image tool's whole run on that PNG: %.0f ms of CPU (target: under 500 ms)\n", tool_ms);
    fs::remove_all(folder);
    if (json_file) {
        nlohmann::json figures {
            { "readGiBs", read },
            { "sha256GiBs", hash },
            { "importReferencedGiBs", median(reference_rates) },
            { "importReferencedVsFloor", median(reference_rates) / floor },
            { "writeGiBs", write },
            { "importCopiedGiBs", median(copy_rates) },
            { "importCopiedVsFloor", median(copy_rates) / std::min(floor, write) },
            { "pasteToPngMs", median(paste_times) * 1000 },
            { "pngDecodeMs", median(decode_times) * 1000 },
            { "pasteToolCpuMs", tool_ms },
        };
        std::ofstream(*json_file) << figures.dump(2) << "\n";
    }
    return failed ? 1 : 0;
}
