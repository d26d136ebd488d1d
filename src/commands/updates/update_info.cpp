#include "generated/command_bodies.hpp"

#include "services/state/quorvel.hpp"
#include "services/updates/self_update.hpp"
#include "config/app_identity.hpp"

namespace quorvel::commands {

UpdaterInfo update_info(AppHandle&)
{
    return UpdaterInfo {
        .enabled = SELF_UPDATE_ENABLED.load(),
        .version = std::string(config::VERSION),
        .platform = std::string(config::UPDATE_PLATFORM),
    };
}

UpdatePhase update_snapshot(Quorvel& qo)
{
    return qo.updates.phase.copy();
}

void app_quit(AppHandle& app)
{
    app.exit(0);
}

}
