#pragma once

// Undo and redo keys for the page's text fields. WebKitGTK on GTK 3 binds no key to its undo stack (a browser
// adds them as its own accelerators), so Ctrl+Z did nothing in a text field although the edits were recorded.

#include "shell/shell_impl.hpp"

namespace quorvel::shell {

// Ctrl+Z undoes and Ctrl+Shift+Z or Ctrl+Y redoes in the window's web view, for key presses the page left
// unhandled: a page that takes the key itself (preventDefault) keeps it. A layout without Latin letters (Arabic)
// undoes with the key that reads Z in the keyboard's Latin layout. Called once per window, on the GTK thread.
void install_editing_keys(ShellWindow& window);

}
