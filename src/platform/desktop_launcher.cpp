#include "platform/desktop_launcher.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "config/launcher_entry.hpp"
#include "quorvel/files/file_io.hpp"
#include "quorvel/text/utf8.hpp"

namespace quorvel::platform {

namespace {

    constexpr std::string_view EXEC_PLACEHOLDER = "@QUORVEL_EXEC@";

    std::filesystem::path entry_path(std::filesystem::path const& data_folder)
    {
        return data_folder / "applications" / fmt::format("{}.desktop", config::DESKTOP_ENTRY_ID);
    }

    std::filesystem::path icon_path(std::filesystem::path const& data_folder, int size)
    {
        return data_folder / "icons" / "hicolor" / fmt::format("{0}x{0}", size) / "apps"
            / fmt::format("{}.png", config::DESKTOP_ENTRY_ID);
    }

    // The path for a message: bytes that are not UTF-8 written as \xNN, so the terminal shows where they are.
    std::string readable_path(std::string_view path)
    {
        std::string readable;
        for (std::size_t at = 0; at < path.size();) {
            std::size_t length = 0;
            if (text::decode_utf8(path, at, length)) {
                readable.append(path.substr(at, length));
                at += length;
            } else {
                readable += fmt::format("\\x{:02X}", static_cast<unsigned char>(path[at]));
                ++at;
            }
        }
        return readable;
    }

    std::expected<void, std::string> write_whole(std::filesystem::path const& target, std::string_view bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error)
            return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), error.message()));
        auto temporary = target;
        temporary += fmt::format(".{}.tmp", ::getpid());
        if (auto written = files::write_file_whole(temporary, target, bytes, 0644); !written)
            return std::unexpected(fmt::format("cannot write {}: {}", target.string(), written.error().reason));
        return {};
    }

}

std::expected<std::string, std::string> desktop_exec_value(std::filesystem::path const& program)
{
    auto const& path = program.native();
    if (path.empty() || path.front() != '/')
        return std::unexpected(fmt::format("the program path is not absolute: {}", path));
    // A desktop entry is UTF-8 text: launchers refuse the file or start a program by another name.
    if (!text::is_valid_utf8(path))
        return std::unexpected(fmt::format("the program path is not UTF-8, so no desktop entry can name it: {} "
                                           "(move Quorvel to a folder whose name is UTF-8)",
            readable_path(path)));
    // The quoting's backslash is itself escaped by the key file's rule for strings, which applies first when the
    // entry is read: a quoted " is written \\", a literal backslash four backslashes.
    std::string quoted = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return std::unexpected("the program path holds a control character a desktop entry cannot carry");
        switch (c) {
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '\\':
            quoted += "\\\\\\\\";
            break;
        case '%':
            quoted += "%%";
            break;
        default:
            quoted += c;
        }
    }
    quoted += '"';
    // GLib looks for the program before it undoes "%%", so it would refuse the entry; env is found, and it is handed
    // the path after the launcher's own unescaping, as every launcher does.
    if (path.find('%') != std::string::npos)
        return "env " + quoted;
    return quoted;
}

std::expected<std::string, std::string> desktop_entry_text(std::filesystem::path const& program)
{
    auto exec = desktop_exec_value(program);
    if (!exec)
        return std::unexpected(exec.error());
    std::string text { config::DESKTOP_ENTRY_TEMPLATE };
    auto at = text.find(EXEC_PLACEHOLDER);
    if (at == std::string::npos)
        return std::unexpected(std::string("the desktop entry template has no Exec placeholder"));
    text.replace(at, EXEC_PLACEHOLDER.size(), *exec);
    return text;
}

std::expected<std::filesystem::path, std::string> data_home(EnvironmentLookup const& environment)
{
    if (auto value = environment("XDG_DATA_HOME"); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    auto home = environment("HOME");
    if (!home || home->empty() || home->front() != '/')
        return std::unexpected(std::string("Unknown home folder: HOME is not set to an absolute path"));
    return std::filesystem::path(*home) / ".local" / "share";
}

std::vector<std::filesystem::path> launcher_files(
    std::filesystem::path const& data_folder, std::span<config::IconImage const> icons)
{
    std::vector<std::filesystem::path> files { entry_path(data_folder) };
    for (auto const& icon : icons)
        files.push_back(icon_path(data_folder, icon.size));
    return files;
}

std::expected<std::vector<std::filesystem::path>, std::string> install_launcher(
    std::filesystem::path const& data_folder, std::filesystem::path const& program,
    std::span<config::IconImage const> icons)
{
    auto entry = desktop_entry_text(program);
    if (!entry)
        return std::unexpected(entry.error());
    std::vector<std::filesystem::path> written;
    // Icons first: a launcher whose entry exists finds its icon at once.
    for (auto const& icon : icons) {
        auto path = icon_path(data_folder, icon.size);
        std::string_view bytes { reinterpret_cast<char const*>(icon.png.data()), icon.png.size() };
        if (auto done = write_whole(path, bytes); !done)
            return std::unexpected(done.error());
        written.push_back(path);
    }
    auto path = entry_path(data_folder);
    if (auto done = write_whole(path, *entry); !done)
        return std::unexpected(done.error());
    written.push_back(path);
    return written;
}

std::expected<std::vector<std::filesystem::path>, std::string> remove_launcher(
    std::filesystem::path const& data_folder, std::span<config::IconImage const> icons)
{
    std::vector<std::filesystem::path> removed;
    for (auto const& path : launcher_files(data_folder, icons)) {
        if (::unlink(path.c_str()) == 0) {
            removed.push_back(path);
            continue;
        }
        if (errno != ENOENT)
            return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), std::strerror(errno)));
    }
    return removed;
}

}
