// A first, minimal restore of the signed-in account at start; the web client's restore flow replaces it.
import { useCallback, useEffect, useState } from "react";

import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { isInShell } from "@/bindings/shell";
import { useWorkspaceStore } from "@/stores/workspace-store";

export type RestoreState = "restoring" | "done" | "failed";

export function useSessionRestore(): { state: RestoreState; retry(): void } {
    const [state, setState] = useState<RestoreState>(isInShell() ? "restoring" : "done");
    const restore = useCallback(() => {
        if (!isInShell()) return;
        setState("restoring");
        commands.authRestore().then(
            (result) => {
                if (result.status === "ok") {
                    useWorkspaceStore.getState().setAccount(result.data);
                    setState("done");
                } else {
                    logger.warn("Session restore failed", { kind: result.error.kind });
                    setState("failed");
                }
            },
            (error) => {
                logger.error("Session restore failed", { error: String(error) });
                setState("failed");
            },
        );
    }, []);
    useEffect(restore, [restore]);
    return { state, retry: restore };
}
