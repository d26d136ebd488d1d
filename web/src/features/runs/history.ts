// Rebuilding a session's timeline from its history and the replayed events of its latest runs.
import type { SseFrame } from "@/bindings/commands";
import type { HistoryEntry } from "@/features/api/schemas";

import { frameToAction } from "./frames";
import { applyAction, emptyTimeline } from "./timeline";
import type { RunAction, SessionTimeline, Translate } from "./types";

/** Only the latest runs are replayed; older ones are shown from their history texts. */
export const REPLAYED_RUNS = 12;

/** The entries whose events are replayed: the last twelve. */
export const replayedEntries = (entries: HistoryEntry[]): HistoryEntry[] => entries.slice(-REPLAYED_RUNS);

/**
 * The timeline of a session whose history is `entries` (oldest first). `replays[i]` holds the replayed
 * frames of `replayedEntries(entries)[i]` (empty for a running run or a failed replay); `now` is the time
 * given to actions and entries that have none of their own.
 */
export function rebuildTimeline(
    sessionId: string,
    entries: HistoryEntry[],
    replays: SseFrame[][],
    now: string,
    translate: Translate,
): SessionTimeline {
    let timeline = emptyTimeline(sessionId);
    const apply = (action: RunAction) => {
        timeline = applyAction(timeline, action, translate);
    };
    const last = entries[entries.length - 1];
    const close = (entry: HistoryEntry, at: string) => {
        const runId = entry.runId;
        // The run still going is followed from its first event, which streams its reply again: the history's text
        // of it so far would stand before the same text.
        const followed = entry === last && entry.status === "running";
        if (!followed) apply({ type: "message.final", runId, at, text: entry.assistantMessage ?? "" });
        if (entry.outcome !== null) apply({ type: "run.outcome", runId, at, outcome: entry.outcome, reason: null, unfinished: [] });
        if (entry.status !== "running" && timeline.activeRunId === runId) apply({ type: "run.finished", runId, at, status: entry.status });
    };
    const start = (entry: HistoryEntry, at: string) =>
        apply({ type: "run.started", runId: entry.runId, at, userText: entry.userMessage ?? "", attachments: entry.attachments });

    const recent = replayedEntries(entries);
    for (const entry of entries.slice(0, entries.length - recent.length)) {
        start(entry, now);
        close(entry, now);
    }
    recent.forEach((entry, index) => {
        const actions = (replays[index] ?? []).flatMap((frame) => frameToAction(frame, now, translate) ?? []);
        start(entry, actions[0]?.at ?? now);
        for (const action of actions) apply(action);
        close(entry, actions[actions.length - 1]?.at ?? now);
    });
    return timeline;
}

/**
 * The timeline a followed run's held timeline becomes once the history arrives: the history's items of
 * runs the held timeline lacks come first. A message sent before the history loaded thus keeps the
 * earlier runs in view instead of replacing them.
 */
export function mergeHistory(rebuilt: SessionTimeline, held: SessionTimeline): SessionTimeline {
    const heldRuns = new Set(held.items.map((item) => item.runId));
    const earlier = rebuilt.items.filter((item) => !heldRuns.has(item.runId));
    if (earlier.length === 0) return held;
    return { ...held, items: [...earlier, ...held.items], cursors: { ...rebuilt.cursors, ...held.cursors } };
}
