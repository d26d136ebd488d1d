// quorvel-fake-api: the tests' web API as a program, so a person can point the app at it.
//
//   quorvel-fake-api [--port N] [--access-lifetime SECONDS]
//
// Prints the port it listens on (127.0.0.1 only) and serves until SIGINT or SIGTERM.
// The account "a@b.c" with the password "pw" exists; sign-up codes are "123456". The helper's link is served too.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes/fake_api.hpp"
#include "fakes/fake_executor_service.hpp"

int main(int argc, char** argv)
{
    int port = 0;
    long lifetime = 3600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--access-lifetime") == 0)
            lifetime = std::stol(argv[i + 1]);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // Every server thread inherits the mask.

    quorvel::fakes::FakeApi api;
    api.set_access_lifetime(std::chrono::seconds(lifetime));
    // The helper's link; operations are queued with POST /fake/executor/operations (see docs/helper.md).
    api.add_routes(std::make_shared<quorvel::fakes::FakeExecutorService>());
    int chosen = api.start(port);
    if (chosen < 0) {
        std::fprintf(stderr, "quorvel-fake-api: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%d\n", chosen);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    api.stop();
    return 0;
}
