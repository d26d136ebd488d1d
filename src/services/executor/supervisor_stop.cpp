#include "services/executor/supervisor_stop.hpp"

#include "services/state/quorvel.hpp"
#include "services/executor/manager.hpp"

namespace quorvel {

void stop_supervisor(ExecutorManager& executor, std::chrono::milliseconds limit)
{
    if (executor.control)
        stop_supervisor_blocking(*executor.control, limit);
}

}
