#include "helper/app_scan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <system_error>

#include "helper/process.hpp"

namespace quorvel::helper {

namespace fs = std::filesystem;

namespace {

enum class Anchor {
    Root,
    Home,
};

// A vendor's usual place: a fixed program, or folders under `parent` whose name starts with `prefix`, holding
// the program at `program` (empty: the Nuke program named after the release).
struct Place {
    Anchor anchor;
    std::string_view parent;
    std::string_view prefix;
    std::string_view program;
};

struct AppRule {
    std::string_view id;
    std::vector<Place> places;
    std::regex program_name;
    std::regex version_in_name;
    std::vector<int> oldest_supported;
};

std::vector<AppRule> const& rules()
{
    static std::vector<AppRule> const RULES = [] {
        auto icase = std::regex::ECMAScript | std::regex::icase;
        std::vector<AppRule> list;
        list.push_back({ "maya", { { Anchor::Root, "usr/autodesk", "maya", "bin/maya" } }, std::regex("^maya(\\.bin)?$"),
            std::regex("maya(\\d{4}(\\.\\d+)*)", icase), { 2022 } });
        list.push_back({ "blender",
            { { Anchor::Root, "usr/bin/blender", "", "" }, { Anchor::Root, "usr/local/bin/blender", "", "" },
                { Anchor::Root, "snap/bin/blender", "", "" }, { Anchor::Root, "opt", "blender", "blender" },
                { Anchor::Root, "usr/local", "blender", "blender" }, { Anchor::Home, "", "blender", "blender" },
                { Anchor::Home, "Applications", "blender", "blender" }, { Anchor::Home, "opt", "blender", "blender" } },
            std::regex("^blender$"), std::regex("blender-(\\d+\\.\\d+(\\.\\d+)?)", icase), { 2, 80 } });
        list.push_back({ "houdini", { { Anchor::Root, "opt", "hfs", "bin/houdini" }, { Anchor::Home, "", "hfs", "bin/houdini" } },
            std::regex("^houdini(fx|core)?$"), std::regex("hfs(\\d+\\.\\d+(\\.\\d+)?)", icase), { 19 } });
        list.push_back({ "nuke", { { Anchor::Root, "usr/local", "Nuke", "" }, { Anchor::Home, "", "Nuke", "" } },
            std::regex("^Nuke\\d+\\.\\d+$"), std::regex("Nuke(\\d+\\.\\d+(v\\d+)?)"), { 13 } });
        list.push_back({ "unreal",
            { { Anchor::Home, "", "UnrealEngine", "Engine/Binaries/Linux/UnrealEditor" },
                { Anchor::Home, "Epic", "UE_", "Engine/Binaries/Linux/UnrealEditor" },
                { Anchor::Root, "opt", "UnrealEngine", "Engine/Binaries/Linux/UnrealEditor" },
                { Anchor::Root, "opt", "UE_", "Engine/Binaries/Linux/UnrealEditor" } },
            std::regex("^UnrealEditor$"), std::regex("(?:UE_|UnrealEngine-?)(\\d+\\.\\d+(\\.\\d+)?)"), { 5 } });
        return list;
    }();
    return RULES;
}

AppRule const* find_rule(std::string_view id)
{
    for (auto const& rule : rules())
        if (rule.id == id)
            return &rule;
    return nullptr;
}

std::vector<int> numbers_of(std::string_view version)
{
    std::vector<int> numbers;
    int current = -1;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            current = (current < 0 ? 0 : current) * 10 + (c - '0');
            if (current > 1'000'000)
                current = 1'000'000;
        } else {
            if (current >= 0)
                numbers.push_back(current);
            current = -1;
            if (c != '.' && c != 'v')
                break;
        }
    }
    if (current >= 0)
        numbers.push_back(current);
    return numbers;
}

std::string display(fs::path const& path, fs::path const& home)
{
    auto text = path.lexically_normal().string();
    auto home_text = home.lexically_normal().string();
    while (home_text.size() > 1 && home_text.ends_with('/'))
        home_text.pop_back();
    if (!home_text.empty() && home_text != "/" && (text == home_text || text.starts_with(home_text + "/")))
        return "~" + text.substr(home_text.size());
    return text;
}

fs::path anchored(ScanContext const& context, Anchor anchor, std::string_view relative)
{
    auto base = anchor == Anchor::Root ? context.root : context.home;
    return relative.empty() ? base : base / relative;
}

std::optional<std::string> unreal_build_version(fs::path const& engine_root)
{
    std::ifstream in { engine_root / "Engine" / "Build" / "Build.version" };
    if (!in)
        return std::nullopt;
    auto value = nlohmann::json::parse(in, nullptr, false);
    if (!value.is_object() || !value.contains("MajorVersion") || !value["MajorVersion"].is_number_integer())
        return std::nullopt;
    auto part = [&](char const* key) { return value.contains(key) && value[key].is_number_integer() ? value[key].get<long>() : 0L; };
    return std::to_string(part("MajorVersion")) + "." + std::to_string(part("MinorVersion")) + "." + std::to_string(part("PatchVersion"));
}

// The Nuke program inside a release folder ("Nuke15.0" in "Nuke15.0v4").
std::optional<fs::path> nuke_program(fs::path const& folder, AppRule const& rule)
{
    std::error_code error;
    for (auto const& item : fs::directory_iterator(folder, error)) {
        auto name = item.path().filename().string();
        if (std::regex_match(name, rule.program_name) && is_executable_file(item.path()))
            return item.path();
    }
    return std::nullopt;
}

struct Collector {
    ScanContext const& context;
    AppRule const& rule;
    std::vector<Install> installs;
    std::set<std::string> seen; // canonical executables

    void add(fs::path const& program, std::string location, std::string source, std::optional<std::string> version)
    {
        if (!is_executable_file(program))
            return;
        std::error_code error;
        auto canonical = fs::canonical(program, error);
        auto key = error ? program.string() : canonical.string();
        if (!seen.insert(key).second)
            return;
        if (!version)
            version = version_from_name(rule.id, program.parent_path().filename().string());
        if (!version && context.program_version)
            version = context.program_version(rule.id, program);
        Install install { version, program.string(), std::move(location), std::move(source), is_supported_version(rule.id, version) };
        installs.push_back(std::move(install));
    }
};

void scan_places(Collector& collector, std::vector<std::string>& searched)
{
    auto const& context = collector.context;
    for (auto const& place : collector.rule.places) {
        auto parent = anchored(context, place.anchor, place.parent);
        if (place.prefix.empty()) {
            searched.push_back(display(parent, context.home));
            collector.add(parent, parent.string(), "standard", std::nullopt);
            continue;
        }
        searched.push_back(display(parent / (std::string(place.prefix) + "*"), context.home));
        std::error_code error;
        std::vector<fs::path> folders;
        for (auto const& item : fs::directory_iterator(parent, error))
            if (item.path().filename().string().starts_with(place.prefix) && item.is_directory(error))
                folders.push_back(item.path());
        std::ranges::sort(folders);
        for (auto const& folder : folders) {
            auto program = place.program.empty() ? nuke_program(folder, collector.rule) : std::optional(folder / place.program);
            if (!program)
                continue;
            auto version = version_from_name(collector.rule.id, folder.filename().string());
            if (collector.rule.id == "unreal")
                if (auto built = unreal_build_version(folder))
                    version = built;
            collector.add(*program, folder.string(), "standard", version);
        }
    }
}

std::vector<fs::path> path_folders(std::string const& variable)
{
    std::vector<fs::path> folders;
    std::stringstream stream { variable };
    std::string item;
    while (std::getline(stream, item, ':'))
        if (!item.empty() && item.front() == '/')
            folders.emplace_back(item);
    return folders;
}

// The program of a .desktop entry's Exec line: its first word, quotes removed.
std::optional<std::string> desktop_program(fs::path const& file)
{
    std::ifstream in { file };
    std::string line;
    bool in_entry = false;
    while (std::getline(in, line)) {
        if (line.starts_with("[")) {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry || !line.starts_with("Exec="))
            continue;
        auto rest = line.substr(5);
        if (rest.starts_with('"')) {
            auto end = rest.find('"', 1);
            return end == std::string::npos ? std::nullopt : std::optional(rest.substr(1, end - 1));
        }
        return rest.substr(0, rest.find(' '));
    }
    return std::nullopt;
}

std::vector<fs::path> desktop_folders(ScanContext const& context)
{
    return { context.home / ".local/share/applications", context.root / "usr/local/share/applications",
        context.root / "usr/share/applications" };
}

void scan_desktop_and_path(Collector& collector, std::vector<std::string>& searched)
{
    auto const& context = collector.context;
    auto on_path = path_folders(context.path_variable);
    for (auto const& folder : desktop_folders(context)) {
        searched.push_back(display(folder, context.home));
        std::error_code error;
        std::vector<fs::path> files;
        for (auto const& item : fs::directory_iterator(folder, error))
            if (item.path().extension() == ".desktop")
                files.push_back(item.path());
        std::ranges::sort(files);
        for (auto const& file : files) {
            auto program = desktop_program(file);
            if (!program || !std::regex_match(fs::path(*program).filename().string(), collector.rule.program_name))
                continue;
            std::optional<fs::path> found;
            if (program->starts_with('/'))
                found = fs::path(*program);
            else
                for (auto const& bin : on_path)
                    if (is_executable_file(bin / *program)) {
                        found = bin / *program;
                        break;
                    }
            if (!found || !is_executable_file(*found))
                continue;
            // Checked before anything runs it, even to ask its version.
            if (auto reason = changeable_by_others(*found, context.trust)) {
                if (context.note)
                    context.note(std::string(collector.rule.id) + ": passed over " + found->string() + " named by " + file.string()
                        + ", as others could change it: " + *reason);
                continue;
            }
            if (context.note)
                context.note(std::string(collector.rule.id) + ": " + found->string() + " found through " + file.string());
            collector.add(*found, found->string(), program->starts_with('/') ? "standard" : "path", std::nullopt);
        }
    }
    for (auto const& bin : on_path) {
        searched.push_back(display(bin, context.home));
        std::error_code error;
        std::vector<fs::path> programs;
        for (auto const& item : fs::directory_iterator(bin, error))
            if (std::regex_match(item.path().filename().string(), collector.rule.program_name))
                programs.push_back(item.path());
        std::ranges::sort(programs);
        for (auto const& program : programs)
            collector.add(program, program.string(), "path", std::nullopt);
    }
}

std::string upper(std::string_view text)
{
    std::string out { text };
    for (auto& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// "Blender 3.4.1" on the first line of `blender --version`; asked once per program and run of the helper.
std::optional<std::string> ask_program_version(std::string_view id, fs::path const& program)
{
    if (id != "blender")
        return std::nullopt;
    static std::mutex mutex;
    static std::map<std::string, std::optional<std::string>> known;
    {
        std::lock_guard lock { mutex };
        if (auto it = known.find(program.string()); it != known.end())
            return it->second;
    }
    ProcessSpec spec { { program.string(), "--version" }, {}, {} };
    ProcessLimits limits;
    limits.timeout = std::chrono::seconds(15);
    limits.stdout_cap = 64 * 1024;
    auto result = run_process(spec, limits);
    std::smatch match;
    static std::regex const PATTERN { "Blender (\\d+\\.\\d+(\\.\\d+)?)" };
    std::optional<std::string> version;
    if (result.end == ProcessEnd::Exited && std::regex_search(result.out, match, PATTERN))
        version = match[1].str();
    std::lock_guard lock { mutex };
    known[program.string()] = version;
    return version;
}

}

std::vector<SupportedApp> const& supported_apps()
{
    static std::vector<SupportedApp> const APPS { { "maya", "Maya", "Autodesk" }, { "blender", "Blender", "Blender Foundation" },
        { "houdini", "Houdini", "SideFX" }, { "nuke", "Nuke", "Foundry" }, { "unreal", "Unreal Engine", "Epic Games" } };
    return APPS;
}

SupportedApp const* find_supported_app(std::string_view id)
{
    for (auto const& app : supported_apps())
        if (app.id == id)
            return &app;
    return nullptr;
}

ScanContext scan_context_from_environment()
{
    ScanContext context;
    auto variable = [](std::string const& name) -> std::optional<std::string> {
        auto const* value = std::getenv(name.c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    context.home = variable("HOME").value_or("");
    context.path_variable = variable("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    for (auto const& app : supported_apps()) {
        auto id_upper = upper(app.id);
        if (auto chosen = variable("VFX_" + id_upper + "_EXE"); chosen && !chosen->empty())
            context.chosen[std::string(app.id)] = *chosen;
        if (variable("VFX_" + id_upper + "_OFF") == "1")
            context.off.insert(std::string(app.id));
    }
    context.program_version = ask_program_version;
    context.note = [](std::string const& text) { std::fprintf(stderr, "quorvel-executor: %s\n", text.c_str()); };
    return context;
}

std::optional<std::string> version_from_name(std::string_view id, std::string_view name)
{
    auto const* rule = find_rule(id);
    std::match_results<std::string_view::const_iterator> match;
    if (!rule || !std::regex_search(name.begin(), name.end(), match, rule->version_in_name))
        return std::nullopt;
    return match[1].str();
}

bool is_supported_version(std::string_view id, std::optional<std::string> const& version)
{
    auto const* rule = find_rule(id);
    if (!rule || !version)
        return true;
    auto numbers = numbers_of(*version);
    if (numbers.empty())
        return true;
    return !std::ranges::lexicographical_compare(numbers, rule->oldest_supported);
}

std::vector<AppListing> scan_applications(ScanContext const& context)
{
    std::vector<AppListing> listings;
    for (auto const& app : supported_apps()) {
        auto const& rule = *find_rule(app.id);
        AppListing listing { app, {}, std::nullopt, {}, context.off.contains(std::string(app.id)) };
        Collector collector { context, rule, {}, {} };
        if (auto chosen = context.chosen.find(std::string(app.id)); chosen != context.chosen.end()) {
            listing.chosen = chosen->second;
            collector.add(chosen->second, chosen->second, "chosen", std::nullopt);
        }
        scan_places(collector, listing.searched);
        scan_desktop_and_path(collector, listing.searched);
        std::vector<std::string> unique;
        for (auto& place : listing.searched)
            if (std::ranges::find(unique, place) == unique.end())
                unique.push_back(std::move(place));
        listing.searched = std::move(unique);
        listing.installs = std::move(collector.installs);
        std::ranges::stable_sort(listing.installs, [](Install const& a, Install const& b) {
            if (!a.version || !b.version)
                return a.version.has_value() && !b.version.has_value();
            return std::ranges::lexicographical_compare(numbers_of(*b.version), numbers_of(*a.version));
        });
        listings.push_back(std::move(listing));
    }
    return listings;
}

nlohmann::json install_json(Install const& install)
{
    return { { "version", install.version ? nlohmann::json(*install.version) : nlohmann::json(nullptr) },
        { "executable", install.executable }, { "location", install.location }, { "source", install.source },
        { "supported", install.supported } };
}

nlohmann::json listing_json(std::vector<AppListing> const& listings)
{
    auto apps = nlohmann::json::array();
    for (auto const& listing : listings) {
        auto installs = nlohmann::json::array();
        for (auto const& install : listing.installs)
            installs.push_back(install_json(install));
        apps.push_back({ { "id", listing.app.id }, { "name", listing.app.name }, { "vendor", listing.app.vendor },
            { "installs", installs }, { "chosen", listing.chosen ? nlohmann::json(*listing.chosen) : nlohmann::json(nullptr) },
            { "searched", listing.searched }, { "off", listing.off } });
    }
    return { { "apps", apps } };
}

nlohmann::json check_application(ScanContext const& context, std::string_view id, std::string const& path)
{
    auto refuse = [&](char const* reason, std::optional<Install> install = std::nullopt) {
        return nlohmann::json { { "ok", false }, { "id", id },
            { "install", install ? install_json(*install) : nlohmann::json(nullptr) }, { "reason", reason } };
    };
    auto const* rule = find_rule(id);
    std::error_code error;
    if (!rule || path.empty() || !fs::exists(path, error))
        return refuse("not_found");
    fs::path picked { path };
    fs::path program = picked;
    std::optional<std::string> version;
    if (fs::is_directory(picked, error)) {
        // A release folder: the program where the vendor puts it.
        std::optional<fs::path> found;
        for (auto const& place : rule->places) {
            if (place.prefix.empty())
                continue;
            auto candidate = place.program.empty() ? nuke_program(picked, *rule) : std::optional(picked / place.program);
            if (candidate && is_executable_file(*candidate)) {
                found = candidate;
                break;
            }
        }
        if (!found && is_executable_file(picked / rule->id))
            found = picked / rule->id;
        if (!found)
            return refuse("not_this_app");
        program = *found;
        version = version_from_name(id, picked.filename().string());
        if (id == "unreal")
            if (auto built = unreal_build_version(picked))
                version = built;
    } else if (!std::regex_match(picked.filename().string(), rule->program_name)) {
        return refuse("not_this_app");
    } else if (!is_executable_file(picked)) {
        return refuse("not_found");
    }
    if (!version)
        version = version_from_name(id, program.parent_path().filename().string());
    if (!version && context.program_version)
        version = context.program_version(id, program);
    Install install { version, program.string(), picked.string(), "chosen", is_supported_version(id, version) };
    if (!install.supported)
        return refuse("unsupported_version", install);
    return { { "ok", true }, { "id", id }, { "install", install_json(install) }, { "reason", nullptr } };
}

}
