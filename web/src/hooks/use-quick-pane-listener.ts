import { useEffect } from "react";

import { logger } from "@/bindings/logger";
import { isInShell, listen, type UnlistenFn } from "@/bindings/shell";
import { receiveQuickEntry } from "@/features/quick-pane/quick-entry";

/** Takes the lines submitted in the quick pane window (see `receiveQuickEntry`). */
export function useQuickPaneListener() {
    useEffect(() => {
        if (!isInShell()) return;
        let stop: UnlistenFn | undefined;
        let cancelled = false;
        listen<{ text: string }>("quick-pane-submit", (event) => {
            logger.debug("Quick pane submit event received");
            receiveQuickEntry(event.payload?.text);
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
