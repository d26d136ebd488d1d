// quorvel-fake-notifications: the tests' notification server as a program, for end-to-end runs of the real app.
//
//   quorvel-fake-notifications
//
// Owns org.freedesktop.Notifications on the session bus of DBUS_SESSION_BUS_ADDRESS, prints "ready", then one
// JSON line {"app_name", "summary", "body"} per Notify call it receives, until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "fakes/fake_notification_server.hpp"

int main()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // The server's thread inherits the mask.

    std::string error;
    auto server = quorvel::testing::FakeNotificationServer::start(error);
    if (!server) {
        std::fprintf(stderr, "quorvel-fake-notifications: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t printed = 0;
    timespec const step { 0, 50'000'000 };
    while (true) {
        auto received = server->received();
        for (; printed < received.size(); ++printed) {
            auto const& notification = received[printed];
            nlohmann::json line { { "app_name", notification.app_name }, { "summary", notification.summary }, { "body", notification.body } };
            std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        std::fflush(stdout);
        if (sigtimedwait(&signals, nullptr, &step) > 0)
            return 0;
    }
}
