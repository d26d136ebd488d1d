// What a command runs with in this window. Kept apart from the palette, which loads with the deferred parts.
import { toast } from "sonner";

import { useUiStore } from "@/stores/ui-store";

import type { CommandContext } from "./registry";

export function paletteContext(): CommandContext {
    return {
        openPreferences: () => useUiStore.getState().togglePreferences(),
        showToast: (message, type = "info") => {
            if (type === "info") toast(message);
            else toast[type](message);
        },
    };
}
