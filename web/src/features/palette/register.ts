import type { QueryClient } from "@tanstack/react-query";

import { layoutCommands, setTranscriptCache, transcriptCommands, windowCommands } from "./palette-commands";
import { registry } from "./registry";

let registered = false;

/** Fills the window's palette once: layout and navigation, then window, then transcript commands. */
export function registerPaletteCommands(client?: QueryClient): void {
    if (client) setTranscriptCache(client);
    if (registered) return;
    registered = true;
    registry.register(layoutCommands);
    registry.register(windowCommands);
    registry.register(transcriptCommands);
}
