// Icons from a fixture desktop: entries, the hicolor theme, scalable and pixmap icons. The programs the entries name
// write a marker file when run; nothing may run them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fmt/format.h>

#include "platform/desktop_icons.hpp"
#include "quorvel/apps/helper_answers.hpp"
#include "quorvel/base64.hpp"
#include "quorvel/images/image_header.hpp"
#include "support/child_peak_memory.hpp"
#include "support/hostile_images.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

void write_png(fs::path const& file, int size)
{
    fs::create_directories(file.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

void write_text(fs::path const& file, std::string const& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream { file } << text;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

// The PNG's width once decoded from a data URL.
int data_url_width(std::string const& url)
{
    auto bytes = base64_decode(url.substr(std::string_view("data:image/png;base64,").size()));
    if (!bytes)
        return 0;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    int width = pixbuf ? gdk_pixbuf_get_width(pixbuf) : 0;
    g_object_unref(loader);
    return width;
}

class DesktopIcons : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(dir.path());
        data_home = root / "home" / ".local" / "share";
        system_data = root / "usr" / "share";
        marker = root / "ran";
        auto program = [&](fs::path const& path) {
            write_text(path, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
            return path;
        };
        blender = program(root / "opt" / "blender" / "blender");
        houdini = program(root / "opt" / "hfs" / "bin" / "houdini");
        nuke = program(root / "opt" / "Nuke15" / "Nuke15.1");
        maya = program(root / "opt" / "maya" / "bin" / "maya");

        write_text(data_home / "applications" / "blender.desktop",
            "[Desktop Entry]\nName=Blender\nExec=" + blender.string() + " %f\nIcon=blender\n[Desktop Action new]\nIcon=wrong\n");
        write_png(system_data / "icons" / "hicolor" / "48x48" / "apps" / "blender.png", 48);
        write_png(system_data / "icons" / "hicolor" / "128x128" / "apps" / "blender.png", 128);
        write_png(system_data / "icons" / "hicolor" / "32x32" / "apps" / "blender.png", 32);

        write_text(system_data / "applications" / "vendor" / "houdini.desktop",
            "[Desktop Entry]\nExec=env HFS=/opt/hfs \"" + houdini.string() + "\"\nIcon=houdini\n");
        write_text(system_data / "icons" / "hicolor" / "scalable" / "apps" / "houdini.svg",
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="red"/></svg>)");

        write_text(system_data / "applications" / "nuke.desktop", "[Desktop Entry]\nTryExec=" + nuke.string() + "\nExec=nuke-launcher\nIcon=nuke\n");
        write_png(system_data / "pixmaps" / "nuke.png", 64);

        paths = platform::icon_search_paths(
            (root / "home").string(), data_home.string(), system_data.string(), (root / "home" / ".config").string());
    }

    testing::TempDir dir;
    fs::path root, data_home, system_data, marker, blender, houdini, nuke, maya;
    platform::IconSearchPaths paths;
};

TEST_F(DesktopIcons, EntriesLeadToTheBestThemeFile)
{
    EXPECT_EQ(platform::desktop_entry_icon(blender, paths), "blender");
    EXPECT_EQ(platform::find_icon_file("blender", paths), system_data / "icons/hicolor/128x128/apps/blender.png")
        << "the largest PNG";
    EXPECT_EQ(platform::desktop_entry_icon(houdini, paths), "houdini") << "quoted, after an env prefix";
    EXPECT_EQ(platform::find_icon_file("houdini", paths)->extension(), ".svg");
    EXPECT_EQ(platform::desktop_entry_icon(nuke, paths), "nuke") << "by TryExec";
    EXPECT_EQ(platform::find_icon_file("nuke", paths), system_data / "pixmaps/nuke.png");
    EXPECT_EQ(platform::desktop_entry_icon(maya, paths), std::nullopt);
    EXPECT_EQ(platform::find_icon_file("../../etc/passwd", paths), std::nullopt);

    auto svg = platform::icon_png(*platform::find_icon_file("houdini", paths));
    ASSERT_TRUE(svg);
    EXPECT_TRUE(svg->starts_with("\x89PNG"));
    EXPECT_FALSE(fs::exists(marker));
}

// The sides a PNG's header gives; 0 x 0 when it has none.
std::pair<std::uint32_t, std::uint32_t> png_sides(std::string const& png)
{
    auto size = images::png_header_size(png);
    return size ? std::pair { size->width, size->height } : std::pair { 0u, 0u };
}

TEST_F(DesktopIcons, IconsReachThePageAtMost256PixelsASide)
{
    auto const icons = root / "icons";
    write_png(icons / "small.png", 48);
    write_png(icons / "large.png", 1000);
    write_text(icons / "large.svg",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="9000" height="3000"><rect width="9000" height="3000" fill="red"/></svg>)");
    // Headers with nothing after them, claiming sizes whose decoding would take gigabytes.
    auto be32 = [](std::uint32_t value) {
        return std::string { static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value) };
    };
    for (std::uint32_t side : { 12'000u, 4'097u }) {
        write_text(icons / fmt::format("bomb-{}.png", side),
            std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(side) + be32(side)
                + std::string("\x08\x06\0\0\0", 5) + be32(0));
    }
    // The loader is chosen from the bytes, not the name.
    fs::copy_file(icons / "small.png", icons / "png-named.svg");
    write_text(icons / "icns-named.svg", testing::icns_holding(testing::png_of_zero_rows(16, 16)));
    struct Case {
        std::string file;
        std::optional<std::pair<std::uint32_t, std::uint32_t>> sides;
    };
    std::vector<Case> const cases {
        { "png-named.svg", std::pair { 48u, 48u } },
        { "icns-named.svg", std::nullopt },
        { "small.png", std::pair { 48u, 48u } },
        { "large.png", std::pair { 256u, 256u } },
        { "large.svg", std::pair { 256u, 85u } },
        { "bomb-12000.png", std::nullopt },
        { "bomb-4097.png", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        auto png = platform::icon_png(icons / c.file);
        ASSERT_EQ(png.has_value(), c.sides.has_value());
        if (png)
            EXPECT_EQ(png_sides(*png), *c.sides);
    }
    // A small PNG goes as it is, byte for byte.
    std::ifstream in { icons / "small.png", std::ios::binary };
    std::string const small { std::istreambuf_iterator<char>(in), {} };
    EXPECT_EQ(platform::icon_png(icons / "small.png"), small);
}

TEST_F(DesktopIcons, AnSvgIconHidingAHugePictureEndsTheToolNotTheApp)
{
    // SVG icons are drawn (the hicolor theme is mostly SVG), so the tool's caps are what bound a drawing that embeds a
    // 20,000 x 20,000 px picture (1.6 GB decoded; 3 GB before the caps).
    write_text(root / "icons" / "bomb.svg", testing::svg_embedding(testing::png_bomb()));
    write_text(root / "icons" / "plain.svg", testing::plain_svg());
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        std::string_view const text { *variable };
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_"))
            environment.emplace_back(text);
    }
    environment.push_back("HOME=" + (root / "home").string());
    environment.push_back("XDG_DATA_HOME=" + data_home.string());
    environment.push_back("XDG_DATA_DIRS=" + system_data.string());
    environment.push_back("XDG_CONFIG_HOME=" + (root / "home" / ".config").string());
    environment.push_back("QUORVEL_ICON_PATH=" + maya.string());
    auto icon_of_maya = [&](std::string const& icon) {
        write_text(data_home / "applications" / "maya.desktop",
            "[Desktop Entry]\nExec=" + maya.string() + "\nIcon=" + (root / "icons" / icon).string() + "\n");
        return testing::run_program({ QUORVEL_APP_ICON_TOOL }, environment);
    };
    auto plain = icon_of_maya("plain.svg");
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(data_url_width("data:image/png;base64," + plain.output.substr(0, plain.output.find('\n'))), 256)
        << "a real SVG icon is still drawn under the caps";

    // The picture's allocation fails: the tool ends, or draws the icon without it, within its cap either way.
    auto bomb = icon_of_maya("bomb.svg");
    EXPECT_TRUE(bomb.exited || bomb.signal != 0);
    EXPECT_LT(bomb.peak_rss_bytes, 1024ull * 1024 * 1024);
}

TEST_F(DesktopIcons, PicturesADrawingEmbedsAreHeldToTheBoundsBeforeTheyAreDecoded)
{
    // A GIF whose 1 x 1 screen holds a 20,000 x 20,000 frame announces 1 x 1 to its loader, then decoded the frame
    // whole inside the drawing (432 MiB). A PNG embedded with its true size is stopped when its loader announces it.
    auto const gif = testing::gif_with_frame(1, 1, 0, 0, 20'000, 20'000);
    struct Drawing {
        std::string name, text;
        bool embeds_the_gif;
    };
    std::vector<Drawing> const drawings {
        { "gif.svg", testing::svg_embedding(gif, "image/gif"), true },
        { "gif-named-png.svg", testing::svg_embedding(gif, "image/png"), true },
        { "gif-untyped.svg", testing::svg_embedding(gif, ""), true },
        { "png.svg", testing::svg_embedding(testing::png_bomb()), false },
    };
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        std::string_view const text { *variable };
        if (!text.starts_with("HOME=") && !text.starts_with("XDG_"))
            environment.emplace_back(text);
    }
    environment.push_back("HOME=" + (root / "home").string());
    environment.push_back("XDG_DATA_HOME=" + data_home.string());
    environment.push_back("XDG_DATA_DIRS=" + system_data.string());
    environment.push_back("XDG_CONFIG_HOME=" + (root / "home" / ".config").string());
    environment.push_back("QUORVEL_ICON_PATH=" + maya.string());
    for (auto const& [name, drawing, embeds_the_gif] : drawings) {
        SCOPED_TRACE(name);
        write_text(root / "icons" / name, drawing);
        write_text(data_home / "applications" / "maya.desktop",
            "[Desktop Entry]\nExec=" + maya.string() + "\nIcon=" + (root / "icons" / name).string() + "\n");
        auto run = testing::run_program({ QUORVEL_APP_ICON_TOOL }, environment);
        EXPECT_TRUE(run.exited) << "ended by signal " << run.signal;
        // Decoding the frame took 8 s of CPU, up to the tool's cap. (Spawned from this process, the run's peak
        // memory starts at this process's own.)
        if (embeds_the_gif)
            EXPECT_LT(run.cpu_seconds, 4.0);
        EXPECT_LT(run.peak_rss_bytes, testing::own_peak_rss_bytes() + 256ull * 1024 * 1024);
    }
}

TEST_F(DesktopIcons, TheIconCommandRunsTheToolAndCachesFailures)
{
    testing::TestApp test;
    fs::create_directories(test.data.path() / "resources" / "tools");
    fs::create_symlink(QUORVEL_APP_ICON_TOOL, test.data.path() / "resources" / "tools" / "quorvel-app-icon");
    test.start();
    // The tool inherits the desktop session's variables from this process.
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", system_data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home" / ".config").c_str(), 1);

    auto install = [](fs::path const& executable, fs::path const& location) {
        return AppInstall { .version = "1", .executable = executable.string(), .location = location.string(), .source = "standard" };
    };
    AppsReport scan { {}, AppsOrigin::Helper };
    scan.apps.push_back(HelperApp { .id = "blender", .installs = { install(blender, blender.parent_path()) } });
    scan.apps.push_back(HelperApp { .id = "houdini", .installs = { install(houdini, houdini) } });
    scan.apps.push_back(HelperApp { .id = "maya", .installs = { install(maya, maya) } });
    test.state->last_scan.replace(scan);

    auto icon = [&](fs::path const& location) { return test.call("app_icon", Json { { "location", location.string() } }.dump()).json(); };
    // A folder location takes the icon of the install's executable.
    auto blender_icon = icon(blender.parent_path());
    ASSERT_TRUE(blender_icon.is_string());
    EXPECT_EQ(data_url_width(blender_icon), 128);
    auto houdini_icon = icon(houdini);
    ASSERT_TRUE(houdini_icon.is_string());
    EXPECT_EQ(data_url_width(houdini_icon), 256) << "the SVG rasterised";

    EXPECT_TRUE(icon(maya).is_null());
    write_text(data_home / "applications" / "maya.desktop", "[Desktop Entry]\nExec=" + maya.string() + "\nIcon=blender\n");
    EXPECT_TRUE(icon(maya).is_null()) << "a failure is cached for the life of the process";
    EXPECT_TRUE(icon(root / "not-scanned").is_null());
    EXPECT_FALSE(fs::exists(marker)) << "no program named by an entry ran";
    ASSERT_TRUE(test.state->app_icons.lock()->contains(maya.string()));
    EXPECT_FALSE(test.state->app_icons.lock()->contains((root / "not-scanned").string()));
}

}
}
