#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/headless_app.hpp"
#include "app/runtime.hpp"
#include "app/startup.hpp"

int main()
{
    using namespace quorvel;
    auto app = std::make_shared<HeadlessApp>();
    if (auto started = start_core(app, log::ConsoleStream::Stdout); !started) {
        log::error(log::CORE, "Failed to setup app: {}", started.error());
        shutdown_runtimes();
        return 1;
    }
    // FIXME: the windows (main window, quick pane) and their web views are not built yet; until they are,
    // the application starts its core, reports it and ends.
    log::info(log::CORE, "Application core started; the window shell is not part of this build yet");
    shutdown_runtimes();
    return 0;
}
