#include "commands/updates/update_phase.hpp"

namespace quorvel::commands {

void set_update_phase(UpdateState& updates, UpdatePhase const& phase)
{
    updates.phase.replace(phase);
    if (updates.on_change)
        updates.on_change(phase);
}

}
