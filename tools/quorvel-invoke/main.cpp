// quorvel-invoke: runs commands headless through the application's own dispatcher.
//
//   quorvel-invoke <command> '<json args>' [<command> '<json args>' ...]
//
// Prints one answer line per command on stdout. Channel frames print as JSON lines as they arrive.
// Exit code: 0 all answered, 1 a command answered its error value (printed as JSON), 2 a call was refused
// or start-up failed (message on stderr).
// Open dialogs answer QUORVEL_INVOKE_PICK (a path) when it is set, and are cancelled otherwise.

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <span>
#include <string>

#include <fmt/format.h>

#include "app/headless_app.hpp"
#include "services/state/invoke.hpp"
#include "services/state/runtime.hpp"
#include "app/startup.hpp"

namespace {

using namespace quorvel;

std::mutex g_output_mutex;

enum class Outcome {
    Answered,
    ErrorValue,
    Refused,
};

struct Answer {
    Outcome outcome;
    std::string text;
};

class CliResponder final : public InvokeResponder {
public:
    std::future<Answer> answer() { return m_promise.get_future(); }

    void resolve(std::string json) override { m_promise.set_value({ Outcome::Answered, std::move(json) }); }
    void reject(std::string json) override { m_promise.set_value({ Outcome::ErrorValue, std::move(json) }); }
    void refuse(std::string const& message) override { m_promise.set_value({ Outcome::Refused, message }); }

private:
    std::promise<Answer> m_promise;
};

void print_line(std::FILE* stream, std::string const& line)
{
    std::lock_guard lock { g_output_mutex };
    fmt::print(stream, "{}\n", line);
    std::fflush(stream);
}

int run(std::span<char*> arguments)
{
    if (arguments.empty() || arguments.size() % 2 != 0) {
        print_line(stderr, "usage: quorvel-invoke <command> '<json args>' [<command> '<json args>' ...]");
        return 2;
    }
    auto app = std::make_shared<HeadlessApp>(HeadlessApp::Hooks {
        .on_channel_frame = [](std::uint32_t, nlohmann::ordered_json const& frame) { print_line(stdout, frame.dump()); },
        .pick_path = [](std::string const&, PickTarget) -> std::optional<std::filesystem::path> {
            if (char const* chosen = std::getenv("QUORVEL_INVOKE_PICK"))
                return std::filesystem::path(chosen);
            return std::nullopt;
        },
    });
    if (auto started = start_core(app, log::ConsoleStream::Stderr); !started) {
        print_line(stderr, started.error());
        return 2;
    }
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        auto responder = std::make_shared<CliResponder>();
        auto pending = responder->answer();
        InvokeCall call { arguments[i], std::string(arguments[i + 1]), CallAnswer { responder }, app };
        if (!invoke_handler(call)) {
            // The call is dropped unanswered, as the shell would, and answered with the shell's text.
            call.answer.refuse(command_not_found_message(call.command));
        }
        auto answer = pending.get();
        switch (answer.outcome) {
        case Outcome::Answered:
            print_line(stdout, answer.text);
            break;
        case Outcome::ErrorValue:
            print_line(stdout, answer.text);
            return 1;
        case Outcome::Refused:
            print_line(stderr, answer.text);
            return 2;
        }
    }
    return 0;
}

}

int main(int argc, char** argv)
{
    int code = run(std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
    quorvel::shutdown_runtimes();
    return code;
}
