#include "generated/command_bodies.hpp"

#include "quorvel/quick_pane_shortcut.hpp"

namespace quorvel::commands {

std::string get_default_quick_pane_shortcut()
{
    return std::string(DEFAULT_QUICK_PANE_SHORTCUT);
}

}
