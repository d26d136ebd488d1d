// Where the helper is found, and what it is given on its command line and in its environment.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "quorvel/executor/helper_launch.hpp"
#include "support/test_app.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

TEST(HelperLaunch, Location)
{
    testing::TempDir dir;
    auto resources = dir.path() / "resources";
    auto program = resources / "executor" / "quorvel-executor";
    auto missing = [&](std::optional<fs::path> folder) {
        auto found = bundled_runtime(folder);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().kind, ErrorKind::Executor);
        EXPECT_EQ(found.error().message, HELPER_MISSING_MESSAGE);
    };
    missing(std::nullopt);
    missing(resources);
    fs::create_directories(program); // a folder by the program's name
    missing(resources);
    fs::remove(program);
    std::ofstream { program } << "#!/bin/sh\n";
    auto found = bundled_runtime(resources);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, RuntimeKind::Bundled);
    EXPECT_EQ(found->location, program.string());
}

TEST(HelperLaunch, OnlyARegularFileIsTheHelper)
{
    testing::TempDir dir;
    auto resources = dir.path() / "resources";
    auto program = resources / "executor" / "quorvel-executor";
    fs::create_directories(program.parent_path());
    auto plant_socket = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        ASSERT_LT(program.string().size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, program.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    auto real = dir.path() / "real-helper";
    std::ofstream { real } << "#!/bin/sh\n";
    struct Case {
        char const* what;
        std::function<void()> plant;
        bool found;
    };
    Case const cases[] = {
        { "a FIFO", [&] { ASSERT_EQ(::mkfifo(program.c_str(), 0700), 0); }, false },
        { "a socket", plant_socket, false },
        { "a link to a device", [&] { fs::create_symlink("/dev/null", program); }, false },
        { "a link to a regular file", [&] { fs::create_symlink(real, program); }, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program);
        c.plant();
        auto found = bundled_runtime(resources);
        EXPECT_EQ(found.has_value(), c.found);
        if (!found)
            EXPECT_EQ(found.error().message, HELPER_MISSING_MESSAGE);
    }
}

TEST(HelperLaunch, Arguments)
{
    ExecutorLaunch launch {
        .api_url = "https://api.example.com",
        .user_id = "u1",
        .device_id = "d1",
        .device_credential = "secret",
        .workspace_id = "w1",
        .workspace_path = "/home/ann/My Project",
        .approval_policy = ApprovalPolicy::Ask,
        .scripts = true,
        .runtime = { RuntimeKind::Bundled, "/x" },
    };
    std::vector<std::string> const expected = { "--control-stdio", "--api-url", "https://api.example.com", "--user-id",
        "u1", "--device-id", "d1", "--workspace-id", "w1", "--workspace", "/home/ann/My Project", "--approval-policy",
        "ask", "--script-fallback", "enabled" };
    EXPECT_EQ(executor_args(launch), expected);

    launch.approval_policy = ApprovalPolicy::Allow;
    launch.scripts = false;
    auto args = executor_args(launch);
    ASSERT_EQ(args.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 11, args.end()),
        (std::vector<std::string> { "--approval-policy", "allow", "--script-fallback", "disabled" }));
    // The device secret is never an argument.
    EXPECT_EQ(std::find(args.begin(), args.end(), "secret"), args.end());
}

TEST(HelperLaunch, InheritedNames)
{
    struct Case {
        char const* name;
        bool allowed;
    };
    Case const cases[] = {
        { "PATH", true },
        { "Path", true },
        { "path", true },
        { "PATH ", false },
        { "PATH2", false },
        { "ProgramFiles(x86)", true },
        { "PROGRAMFILES(X86)", true },
        { "DISPLAY", true },
        { "XDG_RUNTIME_DIR", true },
        { "XAUTHORITY", true },
        { "WAYLAND_DISPLAY", true },
        { "DBUS_SESSION_BUS_ADDRESS", true },
        { "XDG_DATA_DIRS", true },
        { "XDG_DATA_HOME", true },
        { "XDG_CONFIG_HOME", true },
        { "XDG_CONFIG_DIRS", true },
        { "XDG_SESSION_TYPE", true },
        { "XDG_CURRENT_DESKTOP", true },
        { "XDG_CACHE_HOME", true },
        { "LM_LICENSE_FILE", true },
        { "RLM_LICENSE", true },
        { "ADSKFLEX_LICENSE_FILE", true },
        { "SESI_LMHOST", true },
        { "XDG_STATE_HOME", false },
        { "XDG_SESSION_ID", false },
        { "foundry_LICENSE", true },
        { "LD_LIBRARY_PATH", false },
        { "LC_ALL", true },
        { "LC_CTYPE", false },
        { "PYTHONHOME", false },
        { "PYTHONPATH", false },
        { "QUORVEL_API_URL", false },
        { "LD_PRELOAD", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_allowed_env_name(c.name), c.allowed) << c.name;
}

TEST(HelperLaunch, Environment)
{
    EnvironmentList const parent = {
        { "Path", "/bin:/usr/bin" },
        { "HOME", "/home/ann" },
        { "PYTHONPATH", "/evil" },
        { "QUORVEL_API_URL", "http://127.0.0.1:1" },
        { "PYTHONUTF8", "0" }, // never inherited: the interpreter settings are always ours
        { "LANG", "de_DE.UTF-8" },
    };
    ExecutorLaunch launch;
    launch.application_paths = { { "nuke", "/opt/Nuke 15/Nuke" }, { "blender", "/usr/bin/blender" } };
    launch.applications_off = { "maya" };

    EXPECT_EQ(vfx_app_env(launch.application_paths, launch.applications_off),
        (EnvironmentList { { "VFX_BLENDER_EXE", "/usr/bin/blender" }, { "VFX_NUKE_EXE", "/opt/Nuke 15/Nuke" },
            { "VFX_MAYA_OFF", "1" } }));
    EXPECT_EQ(supervised_helper_env(parent, launch),
        (EnvironmentList { { "Path", "/bin:/usr/bin" }, { "HOME", "/home/ann" }, { "LANG", "de_DE.UTF-8" },
            { "PYTHONUTF8", "1" }, { "PYTHONUNBUFFERED", "1" }, { "PYTHONDONTWRITEBYTECODE", "1" },
            { "VFX_BLENDER_EXE", "/usr/bin/blender" }, { "VFX_NUKE_EXE", "/opt/Nuke 15/Nuke" },
            { "VFX_MAYA_OFF", "1" } }));

    // An application both chosen and turned off gets both variables.
    EXPECT_EQ(vfx_app_env({ { "maya", "/m" } }, { "maya" }),
        (EnvironmentList { { "VFX_MAYA_EXE", "/m" }, { "VFX_MAYA_OFF", "1" } }));
    // Only ASCII letters are upper-cased: an id from a hand-edited store keeps its other characters as written.
    EXPECT_EQ(vfx_app_env({ { "stra\u00dfe-\u00e9", "/s" } }, { "c4d" }),
        (EnvironmentList { { "VFX_STRA\u00dfE-\u00e9_EXE", "/s" }, { "VFX_C4D_OFF", "1" } }));
}

}
}
