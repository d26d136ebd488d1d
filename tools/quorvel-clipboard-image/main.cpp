// quorvel-clipboard-image: turns the image on standard input (PNG, BMP, JPEG or WebP by its bytes) into a PNG on
// standard output. Exit 0 with the PNG; otherwise the refusal's code (platform/clipboard_image.hpp) and no output.
// Pasted images are decoded here, apart from the app and under caps on memory and CPU: a few kilobytes can make a
// decoder take gigabytes or minutes. Its CPU cap is what ends a slow image; the app's wall-clock limit is only a last
// resort. Argument: "--cpu-seconds=<n>" lowers the CPU cap.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clipboard_image.hpp"
#include "quorvel/attachments/clipboard_png.hpp"
#include "quorvel/process_caps.hpp"

namespace {

using quorvel::platform::ClipboardImageRefusal;

// Standard input whole, up to one byte past the largest clipboard image; none when it cannot be read.
std::optional<std::string> read_input()
{
    std::string bytes;
    struct stat info { };
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode))
        bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), quorvel::platform::MAX_CLIPBOARD_IMAGE_BYTES + 1));
    std::string buffer(1024 * 1024, '\0');
    while (bytes.size() <= quorvel::platform::MAX_CLIPBOARD_IMAGE_BYTES) {
        auto count = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(count));
    }
    return bytes;
}

bool write_all(std::string const& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto count = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

int exit_code(ClipboardImageRefusal refusal)
{
    using namespace quorvel::platform;
    switch (refusal) {
    case ClipboardImageRefusal::Unsupported:
        return CLIPBOARD_IMAGE_UNSUPPORTED_EXIT;
    case ClipboardImageRefusal::TooLarge:
        return CLIPBOARD_IMAGE_TOO_LARGE_EXIT;
    case ClipboardImageRefusal::Damaged:
        return CLIPBOARD_IMAGE_DAMAGED_EXIT;
    default:
        return CLIPBOARD_IMAGE_FAILED_EXIT;
    }
}

// The caps, with the CPU cap lowered by "--cpu-seconds=<n>"; none for any other argument.
std::optional<quorvel::ProcessCaps> caps_of(int argc, char** argv)
{
    using namespace quorvel::platform;
    auto caps = CLIPBOARD_IMAGE_CAPS;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument { argv[i] };
        if (!argument.starts_with(CLIPBOARD_IMAGE_CPU_ARGUMENT))
            return std::nullopt;
        argument.remove_prefix(CLIPBOARD_IMAGE_CPU_ARGUMENT.size());
        long seconds = 0;
        auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), seconds);
        if (error != std::errc {} || end != argument.data() + argument.size() || seconds <= 0)
            return std::nullopt;
        caps.cpu = std::min(caps.cpu, std::chrono::seconds(seconds));
    }
    return caps;
}

}

int main(int argc, char** argv)
{
    using namespace quorvel::platform;
    // Run at the app's own priority: a lower one starved it on a machine busy rendering, and its CPU cap bounds it.
    auto caps = caps_of(argc, argv);
    if (!caps || !quorvel::cap_own_resources(*caps))
        return CLIPBOARD_IMAGE_FAILED_EXIT;
    auto input = read_input();
    if (!input)
        return CLIPBOARD_IMAGE_FAILED_EXIT;
    if (input->size() > MAX_CLIPBOARD_IMAGE_BYTES)
        return CLIPBOARD_IMAGE_TOO_LARGE_EXIT;
    auto decoded = decode_clipboard_image(ClipboardImageData { {}, std::move(*input) });
    if (!decoded)
        return exit_code(decoded.error());
    auto png = quorvel::encode_clipboard_png({ decoded->width, decoded->height, std::move(decoded->rgba) });
    if (!png)
        return CLIPBOARD_IMAGE_DAMAGED_EXIT;
    return write_all(*png) ? 0 : CLIPBOARD_IMAGE_FAILED_EXIT;
}
