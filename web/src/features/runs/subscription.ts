// The main window's run subscription: every applied action reaches the query cache, the running flags,
// the cached session list and the notifier. Streamed text is written in batches; everything else at once.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";

import { logger } from "@/bindings/logger";
import type { QuorvelClient } from "@/features/api/client";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { useWorkspaceStore } from "@/stores/workspace-store";

import type { RunAction, SessionTimeline } from "./types";

/** Streamed text is written to the cache at most once per window. */
export const DELTA_WINDOW_MS = 80;

export type RunNotifier = (sessionId: string, action: RunAction, timeline: SessionTimeline) => void;

export type RunSubscriptionOptions = {
    notify?: RunNotifier;
    setSessionRunning?: (sessionId: string, running: boolean) => void;
};

/** Starts the subscription; the answer stops it and writes any waiting timelines at once. */
export function startRunSubscription(
    queryClient: QueryClient,
    client: Pick<QuorvelClient, "subscribe"> & Partial<Pick<QuorvelClient, "releaseTimeline">>,
    options: RunSubscriptionOptions = {},
): () => void {
    const setRunning = options.setSessionRunning ?? ((id, running) => useWorkspaceStore.getState().setSessionRunning(id, running));
    const waiting = new Map<string, SessionTimeline>();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const write = (sessionId: string, timeline: SessionTimeline) => {
        const key = queryKeys.timeline(sessionId);
        const loaded = queryClient.getQueryData(key) !== undefined;
        queryClient.setQueryData(key, timeline);
        // A timeline written before its history ever loaded holds only the new run: keep it marked stale,
        // so that opening the session still loads the history (which merges the run in).
        if (!loaded) void queryClient.invalidateQueries({ queryKey: key, exact: true, refetchType: "none" });
    };
    const flush = () => {
        if (timer !== null) clearTimeout(timer);
        timer = null;
        for (const [sessionId, timeline] of waiting) write(sessionId, timeline);
        waiting.clear();
    };

    const unsubscribe = client.subscribe((sessionId, action, timeline) => {
        if (action.type === "message.delta") {
            waiting.set(sessionId, timeline);
            // One timer for all sessions, not restarted by later deltas, so a long burst still shows.
            timer ??= setTimeout(flush, DELTA_WINDOW_MS);
        } else {
            waiting.delete(sessionId);
            write(sessionId, timeline);
        }

        const running = timeline.activeRunId !== null;
        setRunning(sessionId, running);
        // Only a change is written: a write with the same list still wakes every reader of the list, and
        // deltas come fifty times a second.
        const list = queryClient.getQueryData<Session[]>(queryKeys.sessions);
        const index = list ? list.findIndex((s) => s.id === sessionId && s.running !== undefined && s.running !== running) : -1;
        if (list && index >= 0) {
            const next = [...list];
            next[index] = { ...list[index], running };
            queryClient.setQueryData<Session[]>(queryKeys.sessions, next);
        }

        try {
            options.notify?.(sessionId, action, timeline);
        } catch (error) {
            logger.warn("Could not notify about a run", { error: String(error) });
        }

        if (action.type === "run.started" || action.type === "run.finished") void queryClient.invalidateQueries({ queryKey: queryKeys.sessions });
        if (action.type === "run.finished") void queryClient.invalidateQueries({ queryKey: queryKeys.billing });
    });

    // A timeline the cache collected (its session left a while ago) is let go by the client too: kept there, every
    // session ever opened would stay in memory for the page's life.
    const release = client.releaseTimeline;
    const unwatch = release
        ? queryClient.getQueryCache().subscribe((event) => {
              const [, kind, sessionId] = event.query.queryKey;
              if (event.type === "removed" && kind === "timeline" && typeof sessionId === "string") release(sessionId);
          })
        : () => {};

    return () => {
        unwatch();
        unsubscribe();
        flush();
    };
}

/** Mounted once by the main window. */
export function useRunSubscription(notify?: RunNotifier): void {
    const queryClient = useQueryClient();
    useEffect(() => startRunSubscription(queryClient, getClient(), { notify }), [queryClient, notify]);
}
