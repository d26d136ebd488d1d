#include "app/supervisor_stop.hpp"

#include "app/quorvel.hpp"

namespace quorvel {

void stop_supervisor(ExecutorManager&, std::chrono::milliseconds)
{
    // FIXME: no helper process is started yet, so there is nothing to stop; the supervisor fills this in.
}

}
