// The application scanners over fake install trees of the five applications.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helper/app_scan.hpp"
#include "support/test_app.hpp"

namespace quorvel::helper {
namespace {

namespace fs = std::filesystem;

void program(fs::path const& path, std::string const& body = "#!/bin/sh\nexit 0\n")
{
    fs::create_directories(path.parent_path());
    std::ofstream { path } << body;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class Scanners : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(temp.path());
        home = root / "home" / "artist";
        fs::create_directories(home);
        context.root = root;
        context.home = home;
        context.path_variable = (root / "bin").string();
        context.program_version = [this](std::string_view id, fs::path const& path) -> std::optional<std::string> {
            asked.push_back(std::string(id) + ":" + path.string());
            return id == "blender" ? std::optional<std::string>("3.4.1") : std::nullopt;
        };
    }

    AppListing const& listing(std::string_view id)
    {
        listings = scan_applications(context);
        for (auto const& item : listings)
            if (item.app.id == id)
                return item;
        throw std::runtime_error("no listing");
    }

    testing::TempDir temp;
    fs::path root;
    fs::path home;
    ScanContext context;
    std::vector<AppListing> listings;
    std::vector<std::string> asked;
};

TEST_F(Scanners, FindsEachVendorsUsualInstallWithItsVersion)
{
    program(root / "usr/autodesk/maya2024/bin/maya");
    program(root / "usr/autodesk/maya2020/bin/maya");
    program(root / "opt/blender-4.1.1-linux-x64/blender");
    program(root / "opt/hfs20.0.547/bin/houdini");
    program(root / "usr/local/Nuke15.0v4/Nuke15.0");
    program(home / "UnrealEngine/Engine/Binaries/Linux/UnrealEditor");
    fs::create_directories(home / "UnrealEngine/Engine/Build");
    std::ofstream { home / "UnrealEngine/Engine/Build/Build.version" } << R"({"MajorVersion":5,"MinorVersion":3,"PatchVersion":2})";

    struct Expected {
        std::string_view id;
        std::vector<std::optional<std::string>> versions;
        std::vector<bool> supported;
        std::string location;
    };
    std::vector<Expected> const cases {
        { "maya", { "2024", "2020" }, { true, false }, (root / "usr/autodesk/maya2024").string() },
        { "blender", { "4.1.1" }, { true }, (root / "opt/blender-4.1.1-linux-x64").string() },
        { "houdini", { "20.0.547" }, { true }, (root / "opt/hfs20.0.547").string() },
        { "nuke", { "15.0v4" }, { true }, (root / "usr/local/Nuke15.0v4").string() },
        { "unreal", { "5.3.2" }, { true }, (home / "UnrealEngine").string() },
    };
    for (auto const& expected : cases) {
        auto const& found = listing(expected.id);
        ASSERT_EQ(found.installs.size(), expected.versions.size()) << expected.id;
        for (std::size_t i = 0; i < expected.versions.size(); ++i) {
            EXPECT_EQ(found.installs[i].version, expected.versions[i]) << expected.id;
            EXPECT_EQ(found.installs[i].supported, expected.supported[i]) << expected.id;
            EXPECT_EQ(found.installs[i].source, "standard") << expected.id;
        }
        EXPECT_EQ(found.installs.front().location, expected.location) << expected.id;
        EXPECT_FALSE(found.off);
    }
    // Versions came from the folders: no program was asked.
    EXPECT_TRUE(asked.empty());
}

TEST_F(Scanners, PathDesktopEntriesAndTheChosenProgramEachCountOnce)
{
    program(root / "usr/bin/blender");
    program(root / "bin/blender");
    fs::create_symlink(root / "usr/bin/blender", root / "bin/blender-link");
    fs::create_directories(home / ".local/share/applications");
    std::ofstream { home / ".local/share/applications/blender.desktop" }
        << "[Desktop Entry]\nName=Blender\nExec=\"" << (root / "usr/bin/blender").string() << "\" %f\n";
    program(home / "blender-3.6.0-linux-x64/blender");
    context.chosen["blender"] = (home / "blender-3.6.0-linux-x64/blender").string();

    auto const& found = listing("blender");
    ASSERT_EQ(found.installs.size(), 3u);
    // Newest first: the chosen 3.6.0, then the two 3.4.1 the program reported.
    EXPECT_EQ(found.installs[0].source, "chosen");
    EXPECT_EQ(found.installs[0].version, "3.6.0");
    EXPECT_EQ(found.installs[1].executable, (root / "usr/bin/blender").string());
    EXPECT_EQ(found.installs[1].source, "standard");
    EXPECT_EQ(found.installs[2].executable, (root / "bin/blender").string());
    EXPECT_EQ(found.installs[2].source, "path");
    EXPECT_EQ(found.chosen, context.chosen["blender"]);
    // The home folder is written as "~".
    EXPECT_NE(std::ranges::find(found.searched, "~/.local/share/applications"), found.searched.end());
    EXPECT_NE(std::ranges::find(found.searched, "~/blender*"), found.searched.end());
}

TEST_F(Scanners, ADesktopEntrysProgramIsRunOnlyWhenNobodyElseCanChangeIt)
{
    std::vector<std::string> notes;
    context.note = [&](std::string const& text) { notes.push_back(text); };
    context.trust = { ::getuid(), [](gid_t) { return false; } };
    struct Case {
        std::string name;
        mode_t folder_mode;
        bool other_owner;
        bool listed;
    };
    std::vector<Case> const cases {
        { "a folder only the artist can change", 0755, false, true },
        { "a folder everyone can write to", 0777, false, false },
        { "a folder a shared group can write to", 0775, false, false },
        { "a program someone else owns", 0755, true, false },
    };
    fs::create_directories(home / ".local/share/applications");
    for (auto const& item : cases) {
        SCOPED_TRACE(item.name);
        notes.clear();
        asked.clear();
        auto folder = root / "downloads" / std::to_string(&item - cases.data());
        auto blender = folder / "blender";
        program(blender);
        ::chmod(folder.c_str(), item.folder_mode);
        if (item.other_owner) {
            if (::geteuid() == 0)
                ASSERT_EQ(::chown(blender.c_str(), 65534, 65534), 0);
            else
                context.trust.user = ::getuid() + 1;
        }
        auto entry = home / ".local/share/applications/blender.desktop";
        std::ofstream { entry } << "[Desktop Entry]\nName=Blender\nExec=" << blender.string() << " %f\n";
        auto const& found = listing("blender");
        auto listed = std::ranges::find(found.installs, blender.string(), &Install::executable) != found.installs.end();
        EXPECT_EQ(listed, item.listed);
        // Asking the version runs the program: never one that was passed over.
        EXPECT_EQ(std::ranges::find(asked, "blender:" + blender.string()) != asked.end(), item.listed);
        ASSERT_EQ(notes.size(), 1u);
        auto expected = item.listed ? "blender: " + blender.string() + " found through " + entry.string()
                                    : "blender: passed over " + blender.string() + " named by " + entry.string() + ", as others could change it: ";
        EXPECT_TRUE(notes[0].starts_with(expected)) << notes[0];
        context.trust.user = ::getuid();
        ::chmod(folder.c_str(), 0755);
    }
}

TEST_F(Scanners, TurnedOffAppsAndMissingOnesAreStillListed)
{
    context.off.insert("houdini");
    context.chosen["nuke"] = (root / "nowhere/Nuke14.0").string();
    auto all = scan_applications(context);
    ASSERT_EQ(all.size(), 5u);
    auto json = listing_json(all);
    EXPECT_EQ(json["apps"][2]["id"], "houdini");
    EXPECT_EQ(json["apps"][2]["off"], true);
    // A chosen program that is gone is echoed, not listed as an install.
    EXPECT_EQ(json["apps"][3]["chosen"], context.chosen["nuke"]);
    EXPECT_TRUE(json["apps"][3]["installs"].empty());
    for (auto const& app : json["apps"])
        EXPECT_TRUE(app["installs"].empty()) << app["id"];
}

TEST_F(Scanners, CheckResolvesWhatTheArtistPicked)
{
    program(root / "opt/blender-4.2.0-linux-x64/blender");
    program(root / "opt/blender-2.79-linux/blender");
    program(root / "usr/autodesk/maya2025/bin/maya");
    std::ofstream { root / "notes.txt" } << "x";
    struct Case {
        std::string id;
        fs::path picked;
        bool ok;
        nlohmann::json reason;
        nlohmann::json version;
    };
    std::vector<Case> const cases {
        { "blender", root / "opt/blender-4.2.0-linux-x64/blender", true, nullptr, "4.2.0" },
        { "blender", root / "opt/blender-4.2.0-linux-x64", true, nullptr, "4.2.0" },
        { "maya", root / "usr/autodesk/maya2025", true, nullptr, "2025" },
        { "blender", root / "opt/blender-2.79-linux/blender", false, "unsupported_version", "2.79" },
        { "maya", root / "opt/blender-4.2.0-linux-x64/blender", false, "not_this_app", nullptr },
        { "blender", root / "notes.txt", false, "not_this_app", nullptr },
        { "blender", root / "gone/blender", false, "not_found", nullptr },
    };
    for (auto const& item : cases) {
        auto answer = check_application(context, item.id, item.picked.string());
        EXPECT_EQ(answer["ok"], item.ok) << item.picked;
        EXPECT_EQ(answer["id"], item.id);
        EXPECT_EQ(answer["reason"], item.reason) << item.picked;
        if (item.version.is_null() && !item.ok && item.reason != "unsupported_version")
            EXPECT_TRUE(answer["install"].is_null()) << item.picked;
        else {
            EXPECT_EQ(answer["install"]["version"], item.version) << item.picked;
            EXPECT_EQ(answer["install"]["source"], "chosen");
            EXPECT_EQ(answer["install"]["location"], item.picked.string());
        }
    }
}

TEST(VersionNames, EachVendorsNamingIsRead)
{
    struct Case {
        std::string_view id, name;
        std::optional<std::string> version;
    };
    std::vector<Case> const cases { { "blender", "blender-4.1.1-linux-x64", "4.1.1" }, { "blender", "Blender-3.6-linux", "3.6" },
        { "maya", "maya2024.2", "2024.2" }, { "houdini", "hfs19.5", "19.5" }, { "nuke", "Nuke14.1v2", "14.1v2" },
        { "unreal", "UE_5.4", "5.4" }, { "blender", "bin", std::nullopt }, { "nuke", "nuke15.0v1", std::nullopt } };
    for (auto const& item : cases)
        EXPECT_EQ(version_from_name(item.id, item.name), item.version) << item.name;
    EXPECT_FALSE(is_supported_version("blender", "2.79"));
    EXPECT_TRUE(is_supported_version("blender", "2.80"));
    EXPECT_TRUE(is_supported_version("houdini", "19.0.383"));
    EXPECT_FALSE(is_supported_version("nuke", "12.2v4"));
    EXPECT_TRUE(is_supported_version("unreal", std::nullopt));
}

}
}
