// Starts like the app would: "once" reports primary or secondary and exits; "hold" stays primary and prints
// a line for every hand-over until killed ("activated", or "quick-pane" for a start that asked for it). A third
// argument "quick-pane" hands over as `quorvel --quick-pane` does.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/single_instance.hpp"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    auto post = [](std::function<void()> task) { task(); };
    auto request = argc == 4 && std::strcmp(argv[3], "quick-pane") == 0
        ? quorvel::platform::HandOverRequest::ToggleQuickPane
        : quorvel::platform::HandOverRequest::Activate;
    auto instance = quorvel::platform::SingleInstance::acquire(argv[1], post, quorvel::process_environment, request);
    if (!instance) {
        std::printf("error %s\n", instance.error().c_str());
        return 3;
    }
    if (auto* secondary = std::get_if<quorvel::platform::SecondaryInstance>(&*instance)) {
        std::printf("secondary %d %s\n", secondary->handed_over ? 1 : 0, secondary->reason.c_str());
        return 0;
    }
    auto& primary = std::get<0>(*instance);
    // Said before the callbacks are set: a start handing over at once is then printed after this line (the
    // instance keeps early hand-overs for the callback), never in its place.
    if (primary->notice().empty())
        std::printf("primary\n");
    else
        std::printf("primary alone: %s\n", primary->notice().c_str());
    std::fflush(stdout);
    primary->on_second_instance([] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    primary->on_quick_pane([] {
        std::printf("quick-pane\n");
        std::fflush(stdout);
    });
    if (std::strcmp(argv[2], "hold") == 0)
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
