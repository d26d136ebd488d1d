// A stand-in for the helper program in tests, installed as "<resources>/executor/quorvel-executor".
//
// It reads "scenario.json" from its working folder and appends what it was given to "record.jsonl" there:
//   {"event":"start","run":N,"pid":P,"argv":[...],"cwd":"...","env":{...}}, then {"event":"stdin","run":N,"line":"..."}
//   per standard-input line and {"event":"eof","run":N} at its end.
// The scenario: {"runs": [run, ...]}; start N (counted in "run-count") uses runs[min(N, last)]. A run:
//   {"steps": [step, ...], "on_shutdown": [step, ...], "ignore_sigterm": false, "stdin_unread": false}
// "steps" run at start; "on_shutdown" runs when a "shutdown" line or the end of standard input arrives (default:
// exit 0). Steps: {"out": text}, {"err": text}, {"control": json} (a control line), {"out_hex": bytes} (raw, no line
// end added), {"sleep_ms": n}, {"await": type} (until a standard-input line of that "type" arrives; exit 9 after 30 s or
// "timeout_ms"),
// {"exit": code}, {"kill_self": signal}, {"close_stdout": true}, {"flood": n} (n numbered lines; with "width": w each
// is padded to w bytes).
//
// One-shot runs take their run from "modes" instead, chosen by the arguments: "version" (--version), "apps",
// "apps_check" (apps --check ID PATH), "apps_test" (apps --test ID --timeout N) and "media_prepare" (media prepare
// --workspace P --id ID). A mode is one run, or a list of runs of which start N uses the one at min(N, last). Such a
// run exits 0 after its steps unless a step ends it; standard input is only recorded ("start" holds "stdin": "pipe",
// "null" or "other"; "stderr" likewise), and {"await": text} also waits for a plain line such as "stop". Further
// steps: {"listing": json} writes that listing with each row's "chosen" and "off" taken from the VFX_<ID>_EXE and
// VFX_<ID>_OFF variables, {"file": {"path": p, "size": n}} writes a PNG-signed file of n bytes (missing folders
// made), {"flood_err": n} writes n lines to standard error, {"grandchild_ms": n} starts a process that holds the
// output pipes for n ms, {"thumb": true} (media prepare only) copies the attachment's stored file to
// "derived/<sha>/thumb.jpg" of its store, as the media engine's thumbnail.

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<std::string> g_stdin_types;
int g_run = 0;

void write_all(int fd, std::string const& bytes)
{
    std::lock_guard lock { g_mutex };
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

void record(Json entry)
{
    entry["run"] = g_run;
    auto text = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    int fd = ::open("record.jsonl", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

[[noreturn]] void finish(int code)
{
    ::_exit(code);
}

std::string from_hex(std::string const& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A listing as a real helper writes it: each row's "chosen" and "off" follow the VFX_<ID>_EXE and VFX_<ID>_OFF
// variables it was started with.
Json listing_with_choices(Json listing)
{
    for (auto& row : listing["apps"]) {
        std::string id = row.value("id", "");
        std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (char const* chosen = std::getenv(("VFX_" + id + "_EXE").c_str()))
            row["chosen"] = chosen;
        if (char const* off = std::getenv(("VFX_" + id + "_OFF").c_str()); off && std::string(off) == "1")
            row["off"] = true;
    }
    return listing;
}

// The arguments after the program's name; set once at start.
std::vector<std::string> g_args;

std::string argument_after(std::string const& flag)
{
    auto it = std::find(g_args.begin(), g_args.end(), flag);
    return it != g_args.end() && it + 1 != g_args.end() ? *(it + 1) : std::string {};
}

// The thumbnail a media engine would make: here the stored file itself, under the name the application reads.
void write_thumbnail()
{
    namespace fs = std::filesystem;
    fs::path root = fs::path(argument_after("--workspace")) / ".vfx" / "attachments";
    std::ifstream in { root / "entries" / (argument_after("--id") + ".json") };
    auto entry = Json::parse(in, nullptr, false);
    if (!entry.is_object() || !entry.contains("sha256") || !entry.contains("extension"))
        return;
    auto sha = entry["sha256"].get<std::string>();
    auto derived = root / "derived" / sha;
    fs::create_directories(derived);
    std::error_code error;
    fs::copy_file(root / "store" / (sha + "." + entry["extension"].get<std::string>()), derived / "thumb.jpg",
        fs::copy_options::overwrite_existing, error);
    record({ { "event", "thumb" }, { "path", (derived / "thumb.jpg").string() }, { "ok", !error } });
}

void run_steps(Json const& steps)
{
    for (auto const& step : steps) {
        if (step.contains("out"))
            write_all(1, step["out"].get<std::string>() + "\n");
        else if (step.contains("err"))
            write_all(2, step["err"].get<std::string>() + "\n");
        else if (step.contains("control"))
            write_all(1, "QUORVEL_CONTROL " + step["control"].dump() + "\n");
        else if (step.contains("listing"))
            write_all(1, listing_with_choices(step["listing"]).dump() + "\n");
        else if (step.contains("out_hex"))
            write_all(1, from_hex(step["out_hex"].get<std::string>()));
        else if (step.contains("sleep_ms"))
            std::this_thread::sleep_for(std::chrono::milliseconds(step["sleep_ms"].get<int>()));
        else if (step.contains("await")) {
            auto type = step["await"].get<std::string>();
            std::unique_lock lock { g_mutex };
            auto limit = std::chrono::milliseconds(step.value("timeout_ms", 30'000));
            bool arrived = g_arrived.wait_for(lock, limit, [&] {
                auto it = std::find(g_stdin_types.begin(), g_stdin_types.end(), type);
                if (it == g_stdin_types.end())
                    return false;
                g_stdin_types.erase(it);
                return true;
            });
            if (!arrived)
                finish(9);
        } else if (step.contains("exit"))
            finish(step["exit"].get<int>());
        else if (step.contains("kill_self"))
            ::kill(::getpid(), step["kill_self"].get<int>());
        else if (step.contains("close_stdout"))
            ::close(1);
        else if (step.contains("file")) {
            std::filesystem::path path = step["file"]["path"].get<std::string>();
            auto size = step["file"]["size"].get<std::size_t>();
            if (path.has_parent_path())
                std::filesystem::create_directories(path.parent_path());
            std::string bytes = "\x89PNG\r\n\x1a\n";
            bytes.resize(size, '\0');
            bytes.resize(size);
            std::ofstream { path, std::ios::binary | std::ios::trunc } << bytes;
        } else if (step.contains("grandchild_ms")) {
            auto pid = ::fork();
            if (pid == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(step["grandchild_ms"].get<int>()));
                ::_exit(0);
            }
            if (pid > 0)
                record({ { "event", "grandchild" }, { "pid", pid } });
        } else if (step.contains("thumb")) {
            write_thumbnail();
        } else if (step.contains("flood")) {
            // Written in large blocks: the same lines, far fewer writes.
            std::string block;
            // "width": each line padded with dots to that many bytes.
            auto width = step.value("width", std::size_t { 0 });
            for (int i = 0; i < step["flood"].get<int>(); ++i) {
                auto line = "flood line " + std::to_string(i);
                if (line.size() < width)
                    line.resize(width, '.');
                block += line + "\n";
                if (block.size() >= 64 * 1024) {
                    write_all(1, block);
                    block.clear();
                }
            }
            write_all(1, block);
        } else if (step.contains("flood_err")) {
            for (int i = 0; i < step["flood_err"].get<int>(); ++i)
                write_all(2, "log line " + std::to_string(i) + "\n");
        }
    }
}

std::string descriptor_kind(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return "closed";
    if (S_ISFIFO(info.st_mode))
        return "pipe";
    if (S_ISCHR(info.st_mode))
        return "null";
    return "other";
}

// The one-shot command the arguments name; empty for the supervised run.
std::string one_shot_mode(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--version")
        return "version";
    if (!args.empty() && args[0] == "apps") {
        if (args.size() == 1)
            return "apps";
        if (args[1] == "--check")
            return "apps_check";
        if (args[1] == "--test")
            return "apps_test";
    }
    if (args.size() >= 2 && args[0] == "media" && args[1] == "prepare")
        return "media_prepare";
    return {};
}

int next_run_number()
{
    int count = 0;
    std::ifstream { "run-count" } >> count;
    std::ofstream { "run-count", std::ios::trunc } << count + 1;
    return count;
}

}

int main(int argc, char** argv)
{
    g_run = next_run_number();
    g_args.assign(argv + 1, argv + argc);
    Json env = Json::object();
    for (char** entry = environ; *entry; ++entry) {
        std::string text { *entry };
        auto equals = text.find('=');
        env[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    record({ { "event", "start" }, { "pid", ::getpid() }, { "argv", std::vector<std::string>(argv, argv + argc) },
        { "cwd", std::filesystem::current_path().string() }, { "env", env }, { "stdin", descriptor_kind(0) },
        { "stderr", descriptor_kind(2) } });

    Json scenario = Json::object();
    if (std::ifstream in { "scenario.json" })
        scenario = Json::parse(std::string { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() });
    auto mode = one_shot_mode(argc, argv);
    if (!mode.empty() && scenario.contains("modes") && scenario["modes"].contains(mode)) {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                record({ { "event", "stdin" }, { "line", line } });
                auto parsed = Json::parse(line, nullptr, false);
                auto type = parsed.is_object() ? parsed.value("type", "") : line;
                {
                    std::lock_guard lock { g_mutex };
                    g_stdin_types.push_back(type);
                }
                g_arrived.notify_all();
            }
            record({ { "event", "eof" } });
        }).detach();
        Json chosen = scenario["modes"][mode];
        if (chosen.is_array())
            chosen = chosen.empty() ? Json::object() : chosen[std::min<std::size_t>(static_cast<std::size_t>(g_run), chosen.size() - 1)];
        run_steps(chosen.value("steps", Json::array()));
        finish(0);
    }
    Json run = Json::object();
    if (scenario.contains("runs") && !scenario["runs"].empty()) {
        auto const& runs = scenario["runs"];
        run = runs[std::min<std::size_t>(static_cast<std::size_t>(g_run), runs.size() - 1)];
    }
    if (run.value("ignore_sigterm", false))
        ::signal(SIGTERM, SIG_IGN);
    if (run.value("stdin_unread", false)) {
        // Never reads its standard input: a line larger than the pipe holds stays unwritten.
        run_steps(run.value("steps", Json::array()));
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    Json on_shutdown = run.value("on_shutdown", Json::array({ { { "exit", 0 } } }));

    std::thread reader([on_shutdown] {
        std::string line;
        while (std::getline(std::cin, line)) {
            record({ { "event", "stdin" }, { "line", line } });
            auto parsed = Json::parse(line, nullptr, false);
            auto type = parsed.is_object() ? parsed.value("type", "") : "";
            {
                std::lock_guard lock { g_mutex };
                g_stdin_types.push_back(type);
            }
            g_arrived.notify_all();
            if (type == "shutdown")
                break;
        }
        if (!std::cin)
            record({ { "event", "eof" } });
        run_steps(on_shutdown);
        // A helper that ignores the request keeps running until it is killed.
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    run_steps(run.value("steps", Json::array()));
    reader.join();
    return 0;
}
