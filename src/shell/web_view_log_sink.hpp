#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

#include "shell/shell_app.hpp"

namespace quorvel::shell {

// A log output that writes each line to the console of every window's page. `alive` is the shell's
// liveness flag: lines logged after the shell is gone are dropped.
spdlog::sink_ptr make_web_view_log_sink(std::weak_ptr<bool> alive, ShellApp::Impl* impl);

}
