#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/safety.hpp"

// Finding the artist's applications the Linux way: the chosen executable, each vendor's usual install folders,
// .desktop entries and PATH. Nothing here starts an application except through `program_version`.

namespace quorvel::helper {

struct SupportedApp {
    std::string_view id;
    std::string_view name;
    std::string_view vendor;
};

// In the order the app shows them.
std::vector<SupportedApp> const& supported_apps();
SupportedApp const* find_supported_app(std::string_view id);

struct ScanContext {
    // Where system folders ("/usr", "/opt") are looked up; fixtures point it at a fake tree.
    std::filesystem::path root { "/" };
    std::filesystem::path home;
    std::string path_variable;
    // Application ids to the executable the artist chose, and the ids turned off (VFX_<ID>_EXE, VFX_<ID>_OFF).
    std::map<std::string, std::string> chosen;
    std::set<std::string> off;
    // The release a program reports of itself, for installs whose folder does not name one.
    std::function<std::optional<std::string>(std::string_view id, std::filesystem::path const& program)> program_version;
    // Whom a program named by a .desktop entry must belong to before it is run or listed: anyone can write such
    // an entry, so its program passes the checks the helper makes of its own install.
    LocationTrust trust { system_trust() };
    // Where the scan says what it passed over and why (standard error in the one-shot runs).
    std::function<void(std::string const&)> note;
};

// From the helper's own environment; the program version asks the program (a few seconds at most).
ScanContext scan_context_from_environment();

struct Install {
    std::optional<std::string> version;
    std::string executable;
    std::string location;
    std::string source; // "chosen", "standard" or "path"; a .desktop entry's program is "standard" or "path"
    bool supported { true };
};

struct AppListing {
    SupportedApp app;
    std::vector<Install> installs; // newest first
    std::optional<std::string> chosen;
    std::vector<std::string> searched; // the home folder written as "~"
    bool off { false };
};

std::vector<AppListing> scan_applications(ScanContext const& context);

nlohmann::json install_json(Install const& install);
// {"apps": [...]}, as `apps` answers.
nlohmann::json listing_json(std::vector<AppListing> const& listings);

// The answer of `apps --check ID PATH`: {"ok", "id", "install", "reason"}.
nlohmann::json check_application(ScanContext const& context, std::string_view id, std::string const& path);

// Whether a release can be driven; unknown releases are given the benefit of the doubt.
bool is_supported_version(std::string_view id, std::optional<std::string> const& version);

// The release in a folder or file name ("blender-4.1.1-linux-x64" gives "4.1.1"), as each vendor names them.
std::optional<std::string> version_from_name(std::string_view id, std::string_view name);

}
