#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "services/updates/relaunch.hpp"
#include "services/updates/self_update.hpp"
#include "config/app_identity.hpp"
#include "fakes/fake_api.hpp"
#include "platform/folder_swap_installer.hpp"
#include "release_fixture.hpp"

namespace quorvel {
namespace {

    using namespace std::chrono_literals;
    using fakes::FakeApi;
    using fakes::ScriptedAnswer;
    using fakes::ServedFile;
    using testing::AnswerKind;
    using testing::CapturedLog;
    using testing::SigningKey;
    using testing::TestApp;

    std::string const MANIFEST_ROUTE = fmt::format("GET /v1/app/update/linux/x86_64/{}", config::VERSION);
    std::string const PACKAGE_PATH = "/releases/quorvel-9.0.0-linux-x86_64.tar";

    // A release package of the new version, large enough for several progress events.
    std::string release_package()
    {
        auto tree = testing::install_tree("9.0.0");
        std::mt19937 random { 7 };
        std::string filler(3'000'000, '\0');
        for (auto& byte : filler)
            byte = static_cast<char>(random());
        tree["resources/data.bin"] = { filler };
        return testing::make_tar(tree);
    }

    std::string const& package()
    {
        static std::string const bytes = release_package();
        return bytes;
    }

    // Sets the self-update switch for one test and puts it back afterwards.
    class SelfUpdateSwitch {
    public:
        explicit SelfUpdateSwitch(bool on)
            : m_before(SELF_UPDATE_ENABLED.exchange(on))
        {
        }
        ~SelfUpdateSwitch() { SELF_UPDATE_ENABLED.store(m_before); }

    private:
        bool m_before;
    };

    int started(FakeApi& server) { return server.start(); }

    class UpdateCommands : public ::testing::Test {
    protected:
        UpdateCommands()
            : port(started(server))
            , test({ { "QUORVEL_API_URL", server.base_url() } })
        {
            test.start();
            test.state->updates.public_key = key.public_key;
            test.state->updates.installer.reset();
            take_relaunch();
        }

        std::string manifest(
            std::string const& version, std::string const& signature, std::string const& path = PACKAGE_PATH) const
        {
            return nlohmann::json {
                { "version", version }, { "notes", "Faster." }, { "pub_date", "2026-12-01T10:00:00Z" },
                { "platforms",
                    { { "linux-x86_64", { { "url", server.base_url() + path }, { "signature", signature } } } } }
            }.dump();
        }

        // Offers version 9.0.0 with `bytes` signed by the built-in test key.
        void offer(std::string const& bytes, ServedFile file = {})
        {
            server.script(MANIFEST_ROUTE, ScriptedAnswer { 200, manifest("9.0.0", key.sign_release(bytes, "9.0.0")) });
            file.bytes = bytes;
            server.serve_file(PACKAGE_PATH, std::move(file));
        }

        // Waits until the download has ended at ready or failed.
        UpdatePhase settled()
        {
            auto until = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < until) {
                auto phase = test.state->updates.phase.copy();
                if (std::holds_alternative<UpdatePhase::Ready>(phase.value)
                    || std::holds_alternative<UpdatePhase::Failed>(phase.value)) {
                    // The phase is stored before its event goes out: let the event land too.
                    while (std::chrono::steady_clock::now() < until) {
                        auto events = update_events();
                        if (!events.empty() && events.back() == encode(phase))
                            break;
                        std::this_thread::sleep_for(5ms);
                    }
                    return phase;
                }
                std::this_thread::sleep_for(5ms);
            }
            ADD_FAILURE() << "the download never ended";
            return test.state->updates.phase.copy();
        }

        std::vector<nlohmann::ordered_json> update_events()
        {
            std::lock_guard lock { test.mutex };
            std::vector<nlohmann::ordered_json> payloads;
            for (auto const& [name, payload] : test.events)
                if (name == "quorvel://update")
                    payloads.push_back(payload);
            return payloads;
        }

        bool holds_download() { return test.state->updates.downloaded.lock()->has_value(); }

        SelfUpdateSwitch enabled { true };
        FakeApi server;
        int port;
        TestApp test;
        SigningKey key;
    };

    TEST(UpdateCommandsOff, RefuseWhenTheBuildDoesNotUpdateItself)
    {
        SelfUpdateSwitch off { false };
        FakeApi server;
        server.start();
        TestApp test({ { "QUORVEL_API_URL", server.base_url() } });
        test.start();
        for (char const* command : { "update_download", "update_status", "update_install" }) {
            SCOPED_TRACE(command);
            auto answer = test.call(command, "{}");
            ASSERT_EQ(answer.kind, AnswerKind::Rejected);
            EXPECT_EQ(answer.json()["kind"], "validation");
            EXPECT_EQ(answer.json()["message"], "This build does not update itself.");
        }
        EXPECT_EQ(
            test.call("update_info", "{}").text, R"({"enabled":false,"version":"0.1.77","platform":"linux-x86_64"})");
        EXPECT_EQ(test.call("update_snapshot", "{}").text, R"({"phase":"idle"})");
        EXPECT_TRUE(test.events.empty());
        EXPECT_TRUE(server.requests().empty());
    }

    TEST_F(UpdateCommands, StatusAsksSignedOutWithVersionAndPlatform)
    {
        auto answer = test.call("update_status", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.json()["path"], "/v1/app/status"); // the fake's echo, passed through unchanged
        auto sent = server.requests().back();
        EXPECT_EQ(sent.query, "version=0.1.77&platform=linux-x86_64");
        EXPECT_FALSE(sent.has_header("Authorization"));
        EXPECT_EQ(sent.header("Accept"), "application/json");

        server.script("GET /v1/app/status",
            ScriptedAnswer { 503, R"({"error":{"message":"Down for maintenance.","code":"MAINTENANCE"}})" });
        auto failed = test.call("update_status", "{}");
        ASSERT_EQ(failed.kind, AnswerKind::Rejected);
        EXPECT_EQ(failed.json()["kind"], "http");
        EXPECT_EQ(failed.json()["status"], 503);
        EXPECT_EQ(failed.json()["message"], "Down for maintenance.");
        EXPECT_EQ(failed.json()["code"], "MAINTENANCE");
    }

    TEST_F(UpdateCommands, DownloadsWithProgressAndHoldsTheVerifiedPackage)
    {
        CapturedLog log;
        offer(package());
        EXPECT_EQ(test.call("update_download", "{}").text, "null");
        EXPECT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");

        auto events = update_events();
        ASSERT_GE(events.size(), 4u);
        EXPECT_EQ(events.front().dump(), R"({"phase":"checking"})");
        EXPECT_EQ(events[1].dump(), R"({"phase":"downloading","version":"9.0.0","downloaded":0.0,"total":null})");
        EXPECT_EQ(events.back().dump(), R"({"phase":"ready","version":"9.0.0"})");
        auto size = static_cast<double>(package().size());
        double previous = 0;
        for (std::size_t i = 2; i + 1 < events.size(); ++i) {
            SCOPED_TRACE(events[i].dump());
            EXPECT_EQ(events[i]["phase"], "downloading");
            EXPECT_EQ(events[i]["total"].get<double>(), size);
            EXPECT_GT(events[i]["downloaded"].get<double>(), previous);
            previous = events[i]["downloaded"].get<double>();
        }
        EXPECT_EQ(previous, size);
        EXPECT_LE(events.size() - 3, 100u); // at most one per whole percent

        ASSERT_TRUE(holds_download());
        EXPECT_EQ(test.state->updates.downloaded.lock()->value().bytes, package());
        EXPECT_EQ(test.call("update_snapshot", "{}").text, R"({"phase":"ready","version":"9.0.0"})");

        auto requests = server.requests();
        auto check
            = std::ranges::find_if(requests, [](auto const& r) { return r.path.starts_with("/v1/app/update/"); });
        auto fetch = std::ranges::find_if(requests, [](auto const& r) { return r.path == PACKAGE_PATH; });
        ASSERT_NE(check, requests.end());
        ASSERT_NE(fetch, requests.end());
        EXPECT_EQ(check->header("Accept"), "application/json");
        EXPECT_EQ(check->header("X-Quorvel-App-Version"), "0.1.77");
        EXPECT_EQ(fetch->header("Accept"), "application/octet-stream");
        EXPECT_EQ(fetch->header("X-Quorvel-App-Version"), "0.1.77");
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::updates][INFO] Downloading update 9.0.0"));
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::updates][INFO] Update 9.0.0 downloaded and verified"));
    }

    TEST_F(UpdateCommands, DownloadWithoutALengthReportsEvery512KiB)
    {
        ServedFile chunked;
        chunked.content_length = false;
        offer(package(), chunked);
        test.call("update_download", "{}");
        ASSERT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");
        auto events = update_events();
        std::vector<double> counts;
        for (auto const& event : events) {
            if (event["phase"] != "downloading")
                continue;
            EXPECT_TRUE(event["total"].is_null()) << event.dump();
            counts.push_back(event["downloaded"].get<double>());
        }
        // Zero, then one event per 512 KiB block reached.
        ASSERT_EQ(counts.size(), 1 + package().size() / 524'288);
        for (std::size_t i = 1; i < counts.size(); ++i)
            EXPECT_GE(counts[i], static_cast<double>(i * 524'288)) << i;
    }

    TEST_F(UpdateCommands, FailedDownloadsNameTheirReasonAndHoldNothing)
    {
        SigningKey stranger;
        auto tampered = package();
        tampered[tampered.size() / 2] ^= 0x20;
        struct Case {
            char const* name;
            std::function<void()> arrange;
            char const* reason;
            char const* log_line;
        };
        Case const cases[] = {
            { "no newer version (204)",
                [&] {
                    server.script(MANIFEST_ROUTE, { 204, "" });
                },
                "unavailable", "The update server has no newer version for this computer" },
            { "manifest of the running version",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("0.1.77", key.sign_release(package(), "0.1.77")) });
                },
                "unavailable", "The update server has no newer version for this computer" },
            { "manifest of an older version",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("0.1.9", key.sign_release(package(), "0.1.9")) });
                },
                "unavailable", "The update server has no newer version for this computer" },
            { "endpoint error",
                [&] {
                    server.script(MANIFEST_ROUTE, { 500, "{}" });
                },
                "unavailable", "Downloading the update failed: " },
            { "manifest without this platform",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, R"({"version":"9.0.0","platforms":{}})" });
                },
                "unavailable", "Downloading the update failed: " },
            { "manifest not JSON",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, "<html>", 0ms, "text/html" });
                },
                "network", "Downloading the update failed: " },
            { "download answers 404",
                [&] {
                    server.script(
                        MANIFEST_ROUTE, { 200, manifest("9.0.0", key.sign_release(package(), "9.0.0"), "/releases/missing.tar") });
                    server.script("GET /releases/missing.tar", { 404, "" });
                },
                "network", "Downloading the update failed: Download request failed with status: 404" },
            { "download cut short",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("9.0.0", key.sign_release(package(), "9.0.0")) });
                    server.serve_file(PACKAGE_PATH, ServedFile { package(), true, package().size() / 2 });
                },
                "network", "Downloading the update failed: " },
            { "signed with another key",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("9.0.0", stranger.sign_release(package(), "9.0.0")) });
                    server.serve_file(PACKAGE_PATH, ServedFile { package() });
                },
                "signature", "Downloading the update failed: the signature was made with another key" },
            { "older package signed as it is, listed under a newer version",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("9.0.0", key.sign_release(package(), "0.1.9")) });
                    server.serve_file(PACKAGE_PATH, ServedFile { package() });
                },
                "signature", "Downloading the update failed: the signature is for version 0.1.9, not the offered one" },
            { "signature naming no version",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("9.0.0", key.sign(package())) });
                    server.serve_file(PACKAGE_PATH, ServedFile { package() });
                },
                "signature", "Downloading the update failed: the signature names no version" },
            { "package changed after signing",
                [&] {
                    server.script(MANIFEST_ROUTE, { 200, manifest("9.0.0", key.sign_release(package(), "9.0.0")) });
                    server.serve_file(PACKAGE_PATH, ServedFile { tampered });
                },
                "signature", "Downloading the update failed: the file does not match its signature" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            CapturedLog log;
            {
                std::lock_guard lock { test.mutex };
                test.events.clear();
            }
            c.arrange();
            ASSERT_EQ(test.call("update_download", "{}").text, "null");
            auto phase = settled();
            EXPECT_EQ(
                encode(phase).dump(), fmt::format(R"({{"phase":"failed","step":"download","reason":"{}"}})", c.reason));
            auto events = update_events();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front().dump(), R"({"phase":"checking"})");
            EXPECT_EQ(events.back(), encode(phase));
            EXPECT_FALSE(holds_download());
            EXPECT_TRUE(log.contains(std::string("[quorvel_lib::commands::updates][WARN] ") + c.log_line))
                << c.log_line;
            // Nothing was downloaded, so nothing can be installed.
            auto install = test.call("update_install", "{}");
            EXPECT_EQ(install.json()["kind"], "conflict");
        }
    }

    TEST(UpdateDownloadUnreachable, FailsWithNetwork)
    {
        SelfUpdateSwitch on { true };
        TestApp test({ { "QUORVEL_API_URL", fmt::format("http://127.0.0.1:{}", fakes::closed_port()) } });
        test.start();
        EXPECT_EQ(test.call("update_download", "{}").text, "null");
        auto until = std::chrono::steady_clock::now() + 30s;
        while (std::holds_alternative<UpdatePhase::Checking>(test.state->updates.phase.copy().value)
            && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(
            test.call("update_snapshot", "{}").text, R"({"phase":"failed","step":"download","reason":"network"})");
        // The phase is stored before its event goes out: the app must outlive that event.
        auto const failed_event_seen = [&] {
            std::lock_guard lock { test.mutex };
            return std::ranges::any_of(test.events, [](auto const& event) {
                return event.first == "quorvel://update" && event.second.value("phase", "") == "failed";
            });
        };
        while (!failed_event_seen() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(failed_event_seen());
    }

    TEST_F(UpdateCommands, OverlappingRequestsStartOneDownload)
    {
        server.script(MANIFEST_ROUTE, ScriptedAnswer { 200, manifest("9.0.0", key.sign_release(package(), "9.0.0")), 300ms });
        server.serve_file(PACKAGE_PATH, ServedFile { package() });
        std::vector<std::thread> callers;
        std::atomic<int> answered_null { 0 };
        for (int i = 0; i < 8; ++i)
            callers.emplace_back([&] { answered_null += test.call("update_download", "{}").text == "null"; });
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(answered_null, 8);
        ASSERT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");
        auto checking
            = std::ranges::count_if(update_events(), [](auto const& event) { return event["phase"] == "checking"; });
        EXPECT_EQ(checking, 1);
        EXPECT_EQ(server.count("GET", "/v1/app/update/linux/x86_64/0.1.77"), 1u);

        // Ready: asking again changes nothing and says nothing.
        auto before = update_events().size();
        EXPECT_EQ(test.call("update_download", "{}").text, "null");
        EXPECT_EQ(update_events().size(), before);
        EXPECT_EQ(server.count("GET", "/v1/app/update/linux/x86_64/0.1.77"), 1u);
    }

    TEST_F(UpdateCommands, AFailedDownloadCanBeRetried)
    {
        server.script(MANIFEST_ROUTE, { 204, "" });
        test.call("update_download", "{}");
        ASSERT_EQ(encode(settled()).dump(), R"({"phase":"failed","step":"download","reason":"unavailable"})");
        offer(package());
        test.call("update_download", "{}");
        EXPECT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");
    }

    TEST_F(UpdateCommands, InstallWithNothingDownloadedIsAConflict)
    {
        auto answer = test.call("update_install", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Rejected);
        EXPECT_EQ(answer.json()["kind"], "conflict");
        EXPECT_EQ(answer.json()["message"], "There is no downloaded update to install.");
        EXPECT_EQ(test.call("update_snapshot", "{}").text, R"({"phase":"idle"})");
        EXPECT_TRUE(update_events().empty());
    }

    // An installation of 1.0.0 in a temporary folder for the installer to replace.
    struct FixtureInstall {
        explicit FixtureInstall(bool updatable)
        {
            for (auto const& [path, file] : testing::install_tree("1.0.0")) {
                if (updatable || path != ".quorvel-install")
                    testing::write_file(dir() / path, file.content);
            }
        }
        std::filesystem::path dir() const { return parent.path() / "Quorvel"; }
        testing::TempDir parent;
    };

    TEST_F(UpdateCommands, InstallReplacesTheInstallationAndRestarts)
    {
        CapturedLog log;
        FixtureInstall installed { true };
        test.state->updates.installer = std::make_shared<platform::FolderSwapInstaller>(installed.dir());
        offer(package());
        test.call("update_download", "{}");
        ASSERT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");

        auto answer = test.call("update_install", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Resolved) << answer.text;
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(update_events().back().dump(), R"({"phase":"installing","version":"9.0.0"})");
        EXPECT_EQ(testing::read_file(installed.dir() / "quorvel"), "#!/bin/sh\necho 9.0.0\n");
        EXPECT_EQ(testing::read_file(installed.dir() / "resources/data.bin").size(), 3'000'000u);
        EXPECT_EQ(test.app->exit_code(), 0);
        EXPECT_EQ(take_relaunch(), installed.dir() / "quorvel");
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::updates][INFO] Update installed; restarting"));
        EXPECT_FALSE(holds_download());

        // The download was used up.
        EXPECT_EQ(test.call("update_install", "{}").json()["kind"], "conflict");
    }

    TEST_F(UpdateCommands, FailedInstallKeepsTheInstallationAndNeedsANewDownload)
    {
        CapturedLog log;
        FixtureInstall installed { false }; // a folder that may not replace itself
        test.state->updates.installer = std::make_shared<platform::FolderSwapInstaller>(installed.dir());
        offer(package());
        test.call("update_download", "{}");
        ASSERT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");

        auto answer = test.call("update_install", "{}");
        ASSERT_EQ(answer.kind, AnswerKind::Rejected);
        EXPECT_EQ(answer.json()["kind"], "internal");
        EXPECT_EQ(answer.json()["message"], "The update could not be installed.");
        auto events = update_events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2].dump(), R"({"phase":"installing","version":"9.0.0"})");
        EXPECT_EQ(events.back().dump(), R"({"phase":"failed","step":"install","reason":"install"})");
        EXPECT_TRUE(log.contains("[quorvel_lib::commands::updates][ERROR] Installing the update failed: "));
        EXPECT_EQ(testing::read_file(installed.dir() / "quorvel"), "#!/bin/sh\necho 1.0.0\n");
        EXPECT_FALSE(test.app->exit_code().has_value());
        EXPECT_FALSE(take_relaunch().has_value());

        EXPECT_EQ(test.call("update_install", "{}").json()["kind"], "conflict");
        // Failed allows a new download.
        offer(package());
        test.call("update_download", "{}");
        EXPECT_EQ(encode(settled()).dump(), R"({"phase":"ready","version":"9.0.0"})");
    }

}
}
