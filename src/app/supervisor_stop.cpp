#include "app/supervisor_stop.hpp"

#include "app/quorvel.hpp"
#include "quorvel/executor/manager.hpp"

namespace quorvel {

void stop_supervisor(ExecutorManager& executor, std::chrono::milliseconds limit)
{
    if (executor.control)
        stop_supervisor_blocking(*executor.control, limit);
}

}
