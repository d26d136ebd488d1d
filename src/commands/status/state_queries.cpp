#include "generated/command_bodies.hpp"

#include "services/state/quorvel.hpp"

// Commands that only read or cancel parts of the app state.

namespace quorvel::commands {

ConnectionInfo connection_info(Quorvel& qo)
{
    return ConnectionInfo {
        .api_url = trim_base_url(qo.api_base.href()),
        .portal_url = qo.portal_url,
        .development = false,
    };
}

ExecutorSnapshot executor_status(Quorvel& qo)
{
    return qo.executor.status->copy();
}

std::vector<LogLine> executor_logs(Quorvel& qo)
{
    auto lines = qo.executor.logs->lock();
    return { lines->begin(), lines->end() };
}

void api_cancel_stream(Quorvel& qo, std::string stream_id)
{
    cancel_by_id(qo.run_streams, stream_id);
}

void attachment_cancel(Quorvel& qo, std::string id)
{
    cancel_by_id(qo.attachment_preparations, id);
}

void apps_test_cancel(Quorvel& qo, std::string id)
{
    cancel_by_id(qo.app_tests, id);
}

}
