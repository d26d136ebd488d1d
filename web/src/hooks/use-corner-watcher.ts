import { useEffect } from "react";

import { logger } from "@/bindings/logger";
import { getCurrentWindow, isInShell, type UnlistenFn } from "@/bindings/shell";
import { platform } from "@/features/platform/platform";
import { useUiStore } from "@/stores/ui-store";

/** A full-screen window gets square corners; macOS keeps its own round ones. */
export function useCornerWatcher() {
    useEffect(() => {
        if (!isInShell()) return;
        let stop: UnlistenFn | undefined;
        let cancelled = false;
        const window = getCurrentWindow();
        const update = () =>
            window.isFullscreen().then(
                (fullscreen) => useUiStore.getState().setSquareCorners(fullscreen),
                (error) => logger.warn("Failed to read the full-screen state", { error: String(error) }),
            );
        void platform().then(async (name) => {
            if (name === "macos" || cancelled) return;
            await update();
            try {
                const unlisten = await window.onResized(() => void update());
                if (cancelled) unlisten();
                else stop = unlisten;
            } catch (error) {
                logger.warn("Failed to watch window resizes", { error: String(error) });
            }
        });
        return () => {
            cancelled = true;
            stop?.();
        };
    }, []);
}
