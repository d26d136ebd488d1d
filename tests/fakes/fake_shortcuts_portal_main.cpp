// quorvel-fake-shortcuts-portal: the tests' GlobalShortcuts portal as a program, for end-to-end runs of the app.
//
//   quorvel-fake-shortcuts-portal
//
// Owns org.freedesktop.portal.Desktop on the session bus of DBUS_SESSION_BUS_ADDRESS, prints "ready", then
// "bound <id> <preferred trigger>" for every shortcut bound; SIGUSR1 presses the newest "quick-pane" shortcut.
// Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <ctime>

#include "fakes/fake_shortcuts_portal.hpp"

int main()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // The portal's thread inherits the mask.

    std::string error;
    auto portal = quorvel::testing::FakeShortcutsPortal::start(error);
    if (!portal) {
        std::fprintf(stderr, "quorvel-fake-shortcuts-portal: %s\n", error.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::size_t printed = 0;
    timespec const step { 0, 50'000'000 };
    while (true) {
        auto bound = portal->bound();
        for (; printed < bound.size(); ++printed)
            std::printf("bound %s %s\n", bound[printed].id.c_str(), bound[printed].preferred_trigger.c_str());
        std::fflush(stdout);
        int signal = sigtimedwait(&signals, nullptr, &step);
        if (signal == SIGUSR1)
            portal->press("quick-pane");
        else if (signal > 0)
            return 0;
    }
}
