// What the window's first screen (the sign-in form, or the layout with its session list) does not draw: the open
// session with its conversation, the inspector, the settings and new-session dialogs, the command palette and the
// required update's dialog. The build makes this module and what only it needs a chunk of its own ("deferred"),
// which `lazy-parts.tsx` loads when one of them is first drawn or when the window is idle after its first screen.
// Evaluating it fills the registry the window reads them from (`deferred-registry.tsx`).
import { connectConversation } from "@/features/conversation/connect-screens";
// Drawn inside the layout: the modules both chunks use go into the signed-in parts' chunk, not a third one.
import "@/features/layout/signed-in-parts";
import { InspectorPanel } from "@/features/inspector/inspector-panel";
import { NewSessionDialog } from "@/features/sessions/new-session-dialog";
import { SessionPane } from "@/features/sessions/session-pane";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { CommandPalette } from "@/features/palette/command-palette";
import { RequiredUpdateDialog } from "@/features/updates/required-update-dialog";

import { fillDeferredParts } from "./deferred-registry";

// The conversation's slots are filled before any session can be drawn: it is drawn only from this chunk.
connectConversation();
fillDeferredParts({ SessionPane, InspectorPanel, SettingsDialog, NewSessionDialog, CommandPalette, RequiredUpdateDialog });
