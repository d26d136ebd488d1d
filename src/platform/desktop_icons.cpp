#include "platform/desktop_icons.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <fstream>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "quorvel/c_ptr.hpp"
#include "quorvel/images/image_header.hpp"

namespace quorvel::platform {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(std::string const& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in { text };
    while (std::getline(in, part, separator)) {
        if (!part.empty())
            parts.push_back(part);
    }
    return parts;
}

// The first word of an Exec= line: the program, with the quoting desktop entries use undone. An "env VAR=value"
// prefix is skipped.
std::string exec_program(std::string const& exec)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (quoted && c == '\\' && i + 1 < exec.size()) {
            word.push_back(exec[++i]);
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any || !word.empty())
                words.push_back(std::move(word));
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (any || !word.empty())
        words.push_back(std::move(word));
    std::size_t first = 0;
    if (!words.empty() && (words[0] == "env" || words[0] == "/usr/bin/env")) {
        first = 1;
        while (first < words.size() && words[first].find('=') != std::string::npos)
            ++first;
    }
    return first < words.size() ? words[first] : std::string();
}

struct DesktopEntry {
    std::string exec;
    std::string try_exec;
    std::string icon;
};

std::optional<DesktopEntry> read_desktop_entry(fs::path const& file)
{
    std::ifstream in { file };
    if (!in)
        return std::nullopt;
    DesktopEntry entry;
    bool in_main_group = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with('[')) {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group)
            continue;
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        auto value = line.substr(equals + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(value.begin());
        if (key == "Exec")
            entry.exec = value;
        else if (key == "TryExec")
            entry.try_exec = value;
        else if (key == "Icon")
            entry.icon = value;
    }
    if (entry.icon.empty())
        return std::nullopt;
    return entry;
}

bool names_program(std::string const& named, fs::path const& program, fs::path const& real)
{
    if (named.empty())
        return false;
    fs::path path { named };
    if (path.is_absolute()) {
        if (path == program || path == real)
            return true;
        std::error_code error;
        auto resolved = fs::canonical(path, error);
        return !error && resolved == real;
    }
    // A bare command is looked up on PATH when the entry is launched; its file name is what we can compare.
    return !named.contains('/') && (named == program.filename().string() || named == real.filename().string());
}

std::vector<fs::path> desktop_files(fs::path const& folder, int max_depth = 2)
{
    std::vector<fs::path> files;
    std::error_code error;
    fs::recursive_directory_iterator it { folder, fs::directory_options::skip_permission_denied, error };
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it.depth() + 1 >= max_depth)
            it.disable_recursion_pending();
        std::error_code kind_error;
        if (it->path().extension() == ".desktop" && it->is_regular_file(kind_error))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<std::string> read_image_file(fs::path const& file)
{
    constexpr std::uintmax_t LIMIT = 16 * 1024 * 1024;
    std::error_code error;
    auto size = fs::file_size(file, error);
    if (error || size > LIMIT)
        return std::nullopt;
    std::ifstream in { file, std::ios::binary };
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };

// Icons reach the page at most this many pixels a side.
constexpr std::uint32_t ICON_SIDE = 256;
// A larger PNG is decoded only up to this pixel memory (4,096 x 4,096), to be scaled down.
constexpr std::uint64_t MAX_DECODED_ICON_BYTES = 64ull * 1024 * 1024;

// Pixel width of a PNG from its header; 0 when unreadable. The header is read directly: image type sniffing would
// depend on the session's MIME database.
int png_width(fs::path const& file)
{
    std::ifstream in { file, std::ios::binary };
    std::array<unsigned char, 24> header {};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size()))
        return 0;
    if (std::string_view(reinterpret_cast<char const*>(header.data()), 8) != PNG_SIGNATURE)
        return 0;
    return static_cast<int>((header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19]);
}

// The size that fits `width` x `height` into the icon square, sides kept in proportion.
std::pair<int, int> icon_size(int width, int height)
{
    double scale = static_cast<double>(ICON_SIDE) / std::max(width, height);
    return { std::max(1, static_cast<int>(width * scale + 0.5)), std::max(1, static_cast<int>(height * scale + 0.5)) };
}

// The loader for an icon file, chosen from its bytes: a PNG by its signature, an XPM by its comment, and a file
// named ".svg" only when it begins as XML. Anything else (an icon container, a PNG named ".svg") is not decoded.
char const* icon_loader_type(std::string_view bytes, fs::path const& file)
{
    if (images::sniff_image_format(bytes) == images::ImageFormat::Png)
        return "png";
    if (bytes.starts_with("/* XPM */"))
        return "xpm";
    if (file.extension() != ".svg")
        return nullptr;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    auto const first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && bytes[first] == '<' ? "svg" : nullptr;
}

// Marks the loaders `icon_png` makes itself: they scale what they announce to the icon's size.
constexpr char const* OWN_ICON_LOADER = "quorvel-icon-loader";

bool within_decoded_icon_bound(int width, int height)
{
    return width > 0 && height > 0 && static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= MAX_DECODED_ICON_BYTES;
}

// Sees the size every loader of the process announces, before its own handlers and before it allocates.
gboolean bound_announced_size(GSignalInvocationHint*, guint count, GValue const* values, gpointer) noexcept
{
    if (count < 3)
        return TRUE;
    auto* loader = GDK_PIXBUF_LOADER(g_value_get_object(&values[0]));
    if (g_object_get_data(G_OBJECT(loader), OWN_ICON_LOADER))
        return TRUE;
    if (!within_decoded_icon_bound(g_value_get_int(&values[1]), g_value_get_int(&values[2])))
        // A zero target size makes the loaders fail before they allocate the image.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    return TRUE;
}

void scale_to_icon_size(GdkPixbufLoader* loader, int width, int height, gpointer)
{
    if (width <= 0 || height <= 0)
        return;
    auto const fitted = icon_size(width, height);
    gdk_pixbuf_loader_set_size(loader, fitted.first, fitted.second);
}

}

IconSearchPaths icon_search_paths(std::optional<std::string> const& home, std::optional<std::string> const& data_home,
    std::optional<std::string> const& data_dirs, std::optional<std::string> const& config_home)
{
    IconSearchPaths paths;
    if (data_home && fs::path(*data_home).is_absolute())
        paths.data_dirs.emplace_back(*data_home);
    else if (home)
        paths.data_dirs.push_back(fs::path(*home) / ".local/share");
    auto system = data_dirs && !data_dirs->empty() ? *data_dirs : std::string("/usr/local/share:/usr/share");
    for (auto const& dir : split(system, ':')) {
        if (fs::path(dir).is_absolute())
            paths.data_dirs.emplace_back(dir);
    }
    // Flatpak and snap export their entries here; the session may not list them.
    if (home)
        paths.data_dirs.push_back(fs::path(*home) / ".local/share/flatpak/exports/share");
    for (auto const* exported : { "/var/lib/flatpak/exports/share", "/var/lib/snapd/desktop" }) {
        if (std::find(paths.data_dirs.begin(), paths.data_dirs.end(), fs::path(exported)) == paths.data_dirs.end())
            paths.data_dirs.emplace_back(exported);
    }
    for (auto const& dir : paths.data_dirs)
        paths.pixmap_dirs.push_back(dir / "pixmaps");
    if (home)
        paths.pixmap_dirs.push_back(fs::path(*home) / ".icons");

    fs::path config = config_home && fs::path(*config_home).is_absolute() ? fs::path(*config_home)
        : home                                                             ? fs::path(*home) / ".config"
                                                                           : fs::path();
    if (!config.empty()) {
        std::ifstream settings { config / "gtk-3.0/settings.ini" };
        for (std::string line; std::getline(settings, line);) {
            auto equals = line.find('=');
            if (equals == std::string::npos)
                continue;
            auto key = line.substr(0, equals);
            key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
            if (key != "gtk-icon-theme-name")
                continue;
            auto value = line.substr(equals + 1);
            value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == ' ' || c == '"'; }), value.end());
            // A theme name is one folder name.
            if (!value.empty() && !value.contains('/') && value != "." && value != "..")
                paths.theme = value;
        }
    }
    return paths;
}

std::optional<std::string> desktop_entry_icon(fs::path const& program, IconSearchPaths const& paths)
{
    std::error_code error;
    auto real = fs::canonical(program, error);
    if (error)
        real = program;
    for (auto const& dir : paths.data_dirs) {
        for (auto const& file : desktop_files(dir / "applications")) {
            auto entry = read_desktop_entry(file);
            if (!entry)
                continue;
            if (names_program(entry->try_exec, program, real) || names_program(exec_program(entry->exec), program, real))
                return entry->icon;
        }
    }
    // A program unpacked from an archive often carries its own entry beside it.
    for (auto const& file : desktop_files(real.parent_path(), 1)) {
        auto entry = read_desktop_entry(file);
        if (entry && (names_program(entry->try_exec, program, real) || names_program(exec_program(entry->exec), program, real)))
            return entry->icon;
    }
    return std::nullopt;
}

std::optional<fs::path> find_icon_file(std::string const& icon, IconSearchPaths const& paths)
{
    std::error_code error;
    if (fs::path(icon).is_absolute())
        return fs::is_regular_file(icon, error) ? std::optional(fs::path(icon)) : std::nullopt;
    // A name, never a path into somewhere else.
    if (icon.contains('/') || icon == "." || icon == "..")
        return std::nullopt;
    std::vector<std::string> themes;
    if (paths.theme && *paths.theme != "hicolor")
        themes.push_back(*paths.theme);
    themes.emplace_back("hicolor");

    for (auto const& theme : themes) {
        std::optional<fs::path> best_png;
        int best_width = 0;
        std::optional<fs::path> svg;
        for (auto const& dir : paths.data_dirs) {
            fs::path root = dir / "icons" / theme;
            fs::recursive_directory_iterator it { root, fs::directory_options::skip_permission_denied, error };
            for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                auto const& path = it->path();
                if (path.stem() != icon)
                    continue;
                if (path.extension() == ".png") {
                    int width = png_width(path);
                    if (width > best_width) {
                        best_width = width;
                        best_png = path;
                    }
                } else if (path.extension() == ".svg" && !svg) {
                    svg = path;
                }
            }
            error.clear();
        }
        if (best_png)
            return best_png;
        if (svg)
            return svg;
    }
    for (auto const& dir : paths.pixmap_dirs) {
        for (auto const* extension : { ".png", ".svg", ".xpm" }) {
            auto path = dir / (icon + extension);
            if (fs::is_regular_file(path, error))
                return path;
        }
    }
    return std::nullopt;
}

std::optional<std::string> icon_png(fs::path const& image)
{
    auto bytes = read_image_file(image);
    if (!bytes)
        return std::nullopt;
    char const* type = icon_loader_type(*bytes, image);
    if (!type)
        return std::nullopt;
    std::string_view const kind { type };
    if (kind == "png") {
        auto size = images::png_header_size(*bytes);
        if (!size)
            return std::nullopt;
        if (std::max(size->width, size->height) <= ICON_SIDE)
            return bytes;
        // A large PNG is decoded to be scaled down, and decoding allocates the whole image: the header's claim is
        // bounded first.
        if (std::uint64_t { size->width } * size->height * 4 > MAX_DECODED_ICON_BYTES)
            return std::nullopt;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        g_clear_error(&error);
        return std::nullopt;
    }
    g_object_set_data(G_OBJECT(loader), OWN_ICON_LOADER, GINT_TO_POINTER(1));
    // An SVG is drawn at the icon size; a PNG here is larger than it.
    if (kind != "xpm")
        g_signal_connect(loader, "size-prepared", G_CALLBACK(scale_to_icon_size), nullptr);
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), &error)
        && gdk_pixbuf_loader_close(loader, &error);
    g_clear_error(&error);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<std::string> png;
    // Loaders that cannot scale while decoding may hand back the full size.
    CPtr<GdkPixbuf, g_object_unref> scaled;
    if (pixbuf && std::max(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) > static_cast<int>(ICON_SIDE)) {
        auto const fitted = icon_size(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
        scaled.reset(gdk_pixbuf_scale_simple(pixbuf, fitted.first, fitted.second, GDK_INTERP_BILINEAR));
        pixbuf = scaled.get();
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr))
        png = std::string(buffer, size);
    g_clear_error(&error);
    g_free(buffer);
    if (!loaded)
        gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return png;
}

void limit_embedded_image_loaders()
{
    constexpr std::array<std::string_view, 4> kept { "png", "jpeg", "svg", "xpm" };
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* item = formats; item; item = item->next) {
        auto* format = static_cast<GdkPixbufFormat*>(item->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        bool const keep = name && std::find(kept.begin(), kept.end(), std::string_view(name)) != kept.end();
        g_free(name);
        if (!keep)
            gdk_pixbuf_format_set_disabled(format, TRUE);
    }
    g_slist_free(formats);
    // The signal exists once the class does; the class is kept for the process.
    g_type_class_ref(GDK_TYPE_PIXBUF_LOADER);
    guint const signal = g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER);
    if (signal != 0)
        g_signal_add_emission_hook(signal, 0, bound_announced_size, nullptr, nullptr);
}

}
