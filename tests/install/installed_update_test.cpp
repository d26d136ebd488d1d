// An update onto an installed release folder: the release archive scripts/make-release.sh makes from the build,
// served by the fake web API, downloaded, verified and installed by the update commands over the folder that
// `cmake --install` made. Run by release_folder_test.sh with QUORVEL_INSTALLED (the installed folder),
// QUORVEL_MAKE_RELEASE (the script) and QUORVEL_BUILD_DIR.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../unit/updates/release_fixture.hpp"
#include "config/app_identity.hpp"
#include "fakes/fake_api.hpp"
#include "platform/folder_swap_installer.hpp"
#include "services/updates/relaunch.hpp"
#include "services/updates/self_update.hpp"

namespace quorvel {
namespace {

    using namespace std::chrono_literals;

    std::filesystem::path from_environment(char const* name)
    {
        char const* value = std::getenv(name);
        return value ? std::filesystem::path(value) : std::filesystem::path();
    }

    TEST(InstalledRelease, TheReleaseArchiveInstallsAsAnUpdateOverTheInstalledFolder)
    {
        auto installed = from_environment("QUORVEL_INSTALLED");
        auto script = from_environment("QUORVEL_MAKE_RELEASE");
        auto build = from_environment("QUORVEL_BUILD_DIR");
        ASSERT_TRUE(std::filesystem::is_regular_file(installed / ".quorvel-install")) << installed;
        struct stat before { };
        ASSERT_EQ(::stat(installed.c_str(), &before), 0);

        testing::SigningKey key;
        testing::TempDir output;
        std::string const version = "9.0.0";
        auto command = fmt::format("bash '{}' '{}' '{}' --key '{}' --version {} >/dev/null", script.string(),
            build.string(), output.path().string(), key.secret_path().string(), version);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        auto archive = output.path() / fmt::format("quorvel-{}-linux-x86_64.tar", version);
        auto bytes = testing::read_file(archive);
        ASSERT_FALSE(bytes.empty());
        // Plain ustar, as the installer reads it.
        ASSERT_GT(bytes.size(), 512u);
        EXPECT_EQ(bytes.substr(257, 6), std::string("ustar\0", 6));
        auto signature = testing::to_base64(testing::read_file(archive.string() + ".minisig"));
        EXPECT_NE(testing::read_file(archive.string() + ".minisig").find("trusted comment: version:9.0.0"),
            std::string::npos);

        fakes::FakeApi server;
        server.start();
        auto const package_path = "/releases/" + archive.filename().string();
        server.script(fmt::format("GET /v1/app/update/linux/x86_64/{}", config::VERSION),
            fakes::ScriptedAnswer { 200,
                nlohmann::json { { "version", version }, { "notes", "" }, { "pub_date", "2026-12-15T10:00:00Z" },
                    { "url", server.base_url() + package_path }, { "signature", signature } }
                    .dump() });
        fakes::ServedFile file;
        file.bytes = bytes;
        server.serve_file(package_path, std::move(file));

        // The fake API speaks plain http, which a release never updates from: the switch is set by hand.
        auto before_switch = SELF_UPDATE_ENABLED.exchange(true);
        testing::TestApp test({ { "QUORVEL_API_URL", server.base_url() } });
        test.start();
        test.state->updates.public_key = key.public_key;
        test.state->updates.installer = std::make_shared<platform::FolderSwapInstaller>(installed);
        take_relaunch();

        ASSERT_EQ(test.call("update_download", "{}").text, "null");
        auto until = std::chrono::steady_clock::now() + 400s;
        std::string phase;
        while (std::chrono::steady_clock::now() < until) {
            phase = test.call("update_snapshot", "{}").text;
            if (phase.find("\"ready\"") != std::string::npos || phase.find("\"failed\"") != std::string::npos)
                break;
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(phase, R"({"phase":"ready","version":"9.0.0"})");
        auto answer = test.call("update_install", "{}");
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(take_relaunch(), installed / "quorvel");
        SELF_UPDATE_ENABLED.store(before_switch);

        // The folder at the same path is a new one holding the release.
        struct stat after { };
        ASSERT_EQ(::stat(installed.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_TRUE(std::filesystem::is_regular_file(installed / ".quorvel-install"));
        EXPECT_EQ(::access((installed / "quorvel").c_str(), X_OK), 0);
        EXPECT_EQ(::access((installed / "resources/tools/quorvel-app-icon").c_str(), X_OK), 0);
        for (auto const& entry : std::filesystem::directory_iterator(installed.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos) << entry.path();
    }

}
}
