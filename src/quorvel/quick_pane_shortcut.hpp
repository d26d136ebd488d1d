#pragma once

#include <string_view>

namespace quorvel {

inline constexpr std::string_view DEFAULT_QUICK_PANE_SHORTCUT = "CommandOrControl+Shift+.";

}
