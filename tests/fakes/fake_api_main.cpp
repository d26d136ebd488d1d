// quorvel-fake-api: the tests' web API as a program, so a person can point the app at it.
//
//   quorvel-fake-api [--port N] [--access-lifetime SECONDS] [--keep-alive-streams SECONDS]
//
// Prints the port it listens on (127.0.0.1 only) and serves until SIGINT or SIGTERM.
// The account "a@b.c" with the password "pw" exists; sign-up codes are "123456".
// --keep-alive-streams: the first run-event streams send one status event, then only keep-alives for that long.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "fakes/fake_api.hpp"

int main(int argc, char** argv)
{
    int port = 0;
    long lifetime = 3600;
    long keep_alive_seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::stoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--access-lifetime") == 0)
            lifetime = std::stol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--keep-alive-streams") == 0)
            keep_alive_seconds = std::stol(argv[i + 1]);
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // Every server thread inherits the mask.

    quorvel::fakes::FakeApi api;
    api.set_access_lifetime(std::chrono::seconds(lifetime));
    for (int stream = 0; keep_alive_seconds > 0 && stream < 8; ++stream) {
        std::vector<quorvel::fakes::SsePiece> pieces { { "id: 1\nevent: status\ndata: {\"state\":\"running\"}\n\n" } };
        for (long tick = 0; tick < keep_alive_seconds * 4; ++tick)
            pieces.push_back({ ": keep-alive\n\n", std::chrono::milliseconds(250) });
        api.push_stream(std::move(pieces));
    }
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
