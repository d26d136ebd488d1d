import { useEffect } from "react";

import { isInterfaceLocked } from "@/features/lock/lock-store";
import { useUiStore } from "@/stores/ui-store";

/** The page's own shortcuts. The menu only shows these accelerators, so each key fires exactly once. */
export function handleShortcut(event: KeyboardEvent): boolean {
    if (isInterfaceLocked() || !(event.ctrlKey || event.metaKey)) return false;
    const ui = useUiStore.getState();
    const key = event.key.toLowerCase();
    if (key === "k") {
        ui.toggleCommandPalette();
        return true;
    }
    if (event.altKey || event.shiftKey) return false;
    const actions: Record<string, () => void> = {
        n: () => ui.setNewSessionOpen(true),
        ",": () => ui.togglePreferences(),
        "1": () => ui.toggleLeftSidebar(),
        "2": () => ui.toggleRightSidebar(),
    };
    const action = actions[key];
    if (!action) return false;
    action();
    return true;
}

export function useKeyboardShortcuts() {
    useEffect(() => {
        const onKeyDown = (event: KeyboardEvent) => {
            if (handleShortcut(event)) event.preventDefault();
        };
        document.addEventListener("keydown", onKeyDown);
        return () => document.removeEventListener("keydown", onKeyDown);
    }, []);
}
