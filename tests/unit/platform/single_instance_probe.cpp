// Starts like the app would: "once" reports primary or secondary and exits; "hold" stays primary and prints
// a line for every hand-over until killed.
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/single_instance.hpp"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    auto post = [](std::function<void()> task) { task(); };
    auto instance = quorvel::platform::SingleInstance::acquire(argv[1], post);
    if (!instance) {
        std::printf("error %s\n", instance.error().c_str());
        return 3;
    }
    if (auto* secondary = std::get_if<quorvel::platform::SecondaryInstance>(&*instance)) {
        std::printf("secondary %d %s\n", secondary->handed_over ? 1 : 0, secondary->reason.c_str());
        return 0;
    }
    auto& primary = std::get<0>(*instance);
    primary->on_second_instance([] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    std::printf("primary\n");
    std::fflush(stdout);
    if (std::strcmp(argv[2], "hold") == 0)
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    return 0;
}
