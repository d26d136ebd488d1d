// quorvel-executor: the helper program shipped beside the app.
//
//   quorvel-executor --version
//   quorvel-executor apps [--check ID PATH | --test ID --timeout SECONDS]
//   quorvel-executor media prepare --workspace PATH --id ATTACHMENT_ID
//   quorvel-executor --control-stdio --api-url URL ... (the supervised run)
//
// One-shot runs answer one JSON line on standard output; exit code 2 means the arguments were not understood.

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "config/version.hpp"
#include "helper/app_scan.hpp"
#include "helper/app_test.hpp"
#include "helper/media_prepare.hpp"
#include "helper/operations.hpp"
#include "helper/process.hpp"
#include "helper/safety.hpp"
#include "helper/supervised_run.hpp"

#ifndef QUORVEL_EXECUTOR_COMMIT
#    define QUORVEL_EXECUTOR_COMMIT ""
#endif

namespace {

using namespace quorvel::helper;
using Json = nlohmann::json;

void answer(Json const& value)
{
    auto line = value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int usage()
{
    std::fputs("usage: quorvel-executor --version | apps [--check ID PATH | --test ID --timeout SECONDS] |\n"
               "       media prepare --workspace PATH --id ID | --control-stdio ...\n",
        stderr);
    return 2;
}

int version()
{
    std::string commit = QUORVEL_EXECUTOR_COMMIT;
    answer({ { "version", QUORVEL_VERSION }, { "commit", commit.empty() ? Json(nullptr) : Json(commit) },
        { "catalog_digest", catalog_digest() }, { "commands", { "apps", "apps.check", "apps.test", "media.prepare" } } });
    return 0;
}

int app_test(std::string const& id, std::string const& timeout_text)
{
    long seconds = 0;
    try {
        seconds = std::stol(timeout_text);
    } catch (...) {
        return usage();
    }
    if (seconds <= 0 || seconds > 3600)
        return usage();
    static std::atomic<bool> stop { false };
    // The app ends a test with the line "stop"; the reader is left blocked when the test ends first.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line))
            if (line == "stop" || line == "stop\r") {
                stop = true;
                return;
            }
    }).detach();
    AppTestOptions options;
    options.timeout = std::chrono::seconds(seconds);
    options.stop = &stop;
    options.emit = answer;
    run_app_test(scan_context_from_environment(), id, options);
    return 0;
}

int apps(std::vector<std::string> const& args)
{
    if (args.size() == 1) {
        answer(listing_json(scan_applications(scan_context_from_environment())));
        return 0;
    }
    if (args.size() == 4 && args[1] == "--check") {
        answer(check_application(scan_context_from_environment(), args[2], args[3]));
        return 0;
    }
    if (args.size() == 5 && args[1] == "--test" && args[3] == "--timeout")
        return app_test(args[2], args[4]);
    return usage();
}

int media(std::vector<std::string> const& args)
{
    if (args.size() != 6 || args[1] != "prepare" || args[2] != "--workspace" || args[4] != "--id")
        return usage();
    if (!cap_own_resources(MEDIA_PREPARE_CAPS)) {
        answer({ { "status", "failed" }, { "message", "The media engine could not start." } });
        return 0;
    }
    answer(prepare_media(args[3], args[5]));
    return 0;
}

}

int main(int argc, char** argv)
{
    // The app's last resort for a hung helper is SIGTERM: it must end Blender too, not only the helper.
    end_children_on_termination();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    if (args[0] == "--version")
        return args.size() == 1 ? version() : usage();
    if (args[0] == "--control-stdio")
        return run_supervised(args);
    // A helper that others could have replaced runs nothing.
    auto program = own_program();
    auto safe = program ? ensure_safe_location(*program) : quorvel::fail(quorvel::ErrorKind::Executor, "The helper program can't be found.");
    if (!safe) {
        std::fprintf(stderr, "quorvel-executor: %s\n", safe.error().message.c_str());
        return 3;
    }
    if (args[0] == "apps")
        return apps(args);
    if (args[0] == "media")
        return media(args);
    return usage();
}
