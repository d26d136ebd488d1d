// The cache entry the screens read a session's timeline from.
import { useQuery } from "@tanstack/react-query";

import type { QuorvelClient } from "@/features/api/client";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";

import type { SessionTimeline } from "./types";

export const TIMELINE_ANSWER_MARK = "quorvel-timeline-answer";

/** Never stale: after its first load the run subscription keeps the entry current. */
export function timelineQuery(sessionId: string | null, client: () => Pick<QuorvelClient, "getTimeline"> = getClient) {
    return {
        queryKey: queryKeys.timeline(sessionId ?? ""),
        queryFn: async (): Promise<SessionTimeline> => {
            const timeline = await client().getTimeline(sessionId as string);
            // The benchmark times the conversation's first paint from here. The page keeps every mark until it is
            // cleared: only the latest answer's is kept.
            performance.clearMarks(TIMELINE_ANSWER_MARK);
            performance.mark(TIMELINE_ANSWER_MARK, { detail: { items: timeline.items?.length ?? 0 } });
            return timeline;
        },
        enabled: sessionId !== null,
        staleTime: Infinity,
        refetchOnWindowFocus: false,
        // Timelines are already immutable and share unchanged items; comparing thousands of items on every
        // streamed write would only cost time.
        structuralSharing: false,
    } as const;
}

export function useTimeline(sessionId: string | null) {
    return useQuery(timelineQuery(sessionId));
}
