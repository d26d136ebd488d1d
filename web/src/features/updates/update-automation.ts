// The main window's update automation: checks on focus, follows the native phase, and downloads or installs
// by itself when the update state says so.
import { QueryObserver, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";

import type { Session } from "@/features/api/schemas";
import type { QuorvelClient } from "@/features/api/client";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { getCurrentWindow, isInShell } from "@/bindings/shell";
import { logger } from "@/bindings/logger";
import { useUpdateStore } from "@/stores/update-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { downloadUpdate, installUpdate } from "./update-actions";
import { checkNow, updateInfoQuery, updateKeys, updateStatusQuery } from "./update-queries";
import { isRunActive, shouldCheckOnFocus, updateAction, type UpdateAction, type UpdateInputs } from "./update-view";

export type FocusSource = (onFocus: () => void) => () => void;

export type AutomationDeps = {
    client: QuorvelClient;
    queryClient: QueryClient;
    onFocus?: FocusSource;
    now?: () => number;
};

/** The window's own focus: the shell's focus event inside the application, the page's focus in a browser. */
export const windowFocus: FocusSource = (onFocus) => {
    if (!isInShell()) {
        window.addEventListener("focus", onFocus);
        return () => window.removeEventListener("focus", onFocus);
    }
    let stopped = false;
    let stop: (() => void) | null = null;
    getCurrentWindow()
        .onFocusChanged((event) => {
            if (event.payload) onFocus();
        })
        .then(
            (unlisten) => (stopped ? unlisten() : (stop = unlisten)),
            (error) => logger.warn("Failed to listen to window focus", { error: String(error) }),
        );
    return () => {
        stopped = true;
        stop?.();
    };
};

/** The update state as the automation and the screens read it. */
export function currentInputs(client: QuorvelClient, queryClient: QueryClient): UpdateInputs {
    const update = useUpdateStore.getState();
    const workspace = useWorkspaceStore.getState();
    const sessions = queryClient.getQueryData<Session[]>(queryKeys.sessions);
    return {
        info: queryClient.getQueryData(updateInfoQuery(client).queryKey),
        status: queryClient.getQueryData(updateStatusQuery(client, false).queryKey),
        phase: update.phase,
        forced: update.forced,
        runActive: isRunActive(workspace.account !== null, workspace.runningSessions, sessions),
        afterRun: update.afterRun,
    };
}

/** Starts the automation; the answer stops it. */
export function startUpdateAutomation({ client, queryClient, onFocus = windowFocus, now = Date.now }: AutomationDeps): () => void {
    const info = new QueryObserver(queryClient, updateInfoQuery(client));
    const status = new QueryObserver(queryClient, updateStatusQuery(client, false));
    let enabled = false;
    let stopEnabled: (() => void) | null = null;
    let lastAction: UpdateAction = null;

    // While enabled: re-check on focus, and follow the phase (an event that arrives first wins over the read).
    const whileEnabled = () => {
        const stopFocus = onFocus(() => {
            if (shouldCheckOnFocus(useUpdateStore.getState().lastCheckAt, now())) void checkNow(queryClient);
        });
        let eventArrived = false;
        let active = true;
        const stopPhase = client.updates.onPhase((phase) => {
            eventArrived = true;
            useUpdateStore.getState().setPhase(phase);
        });
        client.updates.phase().then(
            (phase) => {
                if (active && !eventArrived) useUpdateStore.getState().setPhase(phase);
            },
            () => {},
        );
        return () => {
            active = false;
            stopFocus();
            stopPhase();
        };
    };

    const evaluate = () => {
        const inputs = currentInputs(client, queryClient);
        const nowEnabled = inputs.info?.enabled === true;
        if (nowEnabled !== enabled) {
            enabled = nowEnabled;
            status.setOptions(updateStatusQuery(client, enabled));
            stopEnabled?.();
            stopEnabled = enabled ? whileEnabled() : null;
        }
        const action = updateAction(inputs);
        if (action === lastAction) return;
        lastAction = action;
        if (action === "download") void downloadUpdate(client);
        else if (action === "install") void installUpdate(client, queryClient);
    };

    const unsubscribers = [
        info.subscribe(evaluate),
        status.subscribe(() => {}),
        useUpdateStore.subscribe(evaluate),
        useWorkspaceStore.subscribe(evaluate),
        // The cached session list tells whether a run is active.
        queryClient.getQueryCache().subscribe((event) => {
            const key = event.query.queryKey;
            const sessions = key.length === 2 && key[0] === queryKeys.sessions[0] && key[1] === queryKeys.sessions[1];
            if (sessions || key[0] === updateKeys.all[0]) evaluate();
        }),
    ];
    evaluate();
    return () => {
        for (const unsubscribe of unsubscribers) unsubscribe();
        stopEnabled?.();
        stopEnabled = null;
    };
}

/** Runs the automation once in the main window. */
export function useUpdateAutomation(): void {
    const queryClient = useQueryClient();
    useEffect(() => startUpdateAutomation({ client: getClient(), queryClient }), [queryClient]);
}
