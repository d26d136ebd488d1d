import { useEffect } from "react";

import { logger } from "@/bindings/logger";
import { isInShell, listen, type UnlistenFn } from "@/bindings/shell";
import { useUiStore } from "@/stores/ui-store";

/** Keeps the latest text submitted in the quick pane window. */
export function useQuickPaneListener() {
    useEffect(() => {
        if (!isInShell()) return;
        let stop: UnlistenFn | undefined;
        let cancelled = false;
        listen<{ text: string }>("quick-pane-submit", (event) => {
            logger.debug("Quick pane submit event received");
            useUiStore.getState().setLastQuickPaneEntry(event.payload?.text);
        }).then(
            (unlisten) => (cancelled ? unlisten() : (stop = unlisten)),
            (error) => logger.error("Failed to setup quick-pane-submit listener", { error: String(error) }),
        );
        return () => {
            cancelled = true;
            stop?.();
        };
    }, []);
}
