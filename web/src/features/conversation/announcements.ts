// What the conversation says to a screen reader as it changes: a run's start, new assistant text once it has
// settled, a step that waits for the artist's OK, and a step's end. Each is said once; what the view held when it
// opened is not said at all.
import { ACTIVE_TOOL_STATUSES, type TimelineItem, type ToolItem } from "@/features/runs/types";

import { spokenLines } from "./spoken-text";
import { activityLabel, stepReason, stepStatus, type TranslateWith } from "./steps";

/**
 * What has been said: per assistant message, the length of its text then, whether its message had ended (its last
 * block was complete), and how many lines of its words were said (null: every complete line of that text, counted
 * only if the message grows, so opening a long conversation parses nothing); the runs whose start was said.
 */
export type Heard = {
    text: Map<string, { raw: number; ended: boolean; said: number | null }>;
    waiting: Set<string>;
    ended: Set<string>;
    runs: Set<string>;
};

const ended = (step: ToolItem) => !ACTIVE_TOOL_STATUSES.includes(step.status);

/** Everything in `items`, and the run under way, counts as said. */
export function heardAll(items: readonly TimelineItem[], activeRunId: string | null = null): Heard {
    const heard: Heard = { text: new Map(), waiting: new Set(), ended: new Set(), runs: new Set() };
    if (activeRunId !== null) heard.runs.add(activeRunId);
    for (const item of items) {
        if (item.kind === "assistant") heard.text.set(item.id, { raw: item.text.length, ended: !item.streaming, said: null });
        if (item.kind === "tool") {
            heard.waiting.add(item.id);
            if (ended(item)) heard.ended.add(item.id);
        }
    }
    return heard;
}

/** `unsettled`: how much streaming text waits to be said (its length; 0 when none does); `runStarted`: a run's start is said first. */
export type Saying = { said: string[]; unsettled: number; runStarted: boolean };

/**
 * What is new since `heard`, in the conversation's order; `heard` is brought up to date. Assistant text still
 * streaming waits until `settled` (the stream paused) or its message ends, and is said a whole block at a time:
 * a block still being written may hold a mark not closed yet.
 */
export function sayNew(heard: Heard, items: readonly TimelineItem[], activeRunId: string | null, settled: boolean, t: TranslateWith): Saying {
    const said: string[] = [];
    let unsettled = 0;
    const runStarted = activeRunId !== null && !heard.runs.has(activeRunId);
    if (runStarted) {
        heard.runs.add(activeRunId);
        said.push(t("qo.session.working"));
    }
    for (const item of items) {
        if (item.kind === "assistant") {
            const before = heard.text.get(item.id) ?? { raw: 0, ended: false, said: 0 };
            const whole = !item.streaming;
            if (item.text.length === before.raw && (before.ended || !whole)) continue;
            if (!whole && !settled) {
                unsettled += item.text.length;
                continue;
            }
            const lines = spokenLines(item.text, !whole);
            const saidBefore = before.said ?? spokenLines(item.text.slice(0, before.raw), !before.ended).length;
            const fresh = lines.slice(saidBefore);
            if (fresh.length > 0) said.push(fresh.join("\n"));
            heard.text.set(item.id, { raw: item.text.length, ended: whole, said: Math.max(saidBefore, lines.length) });
        } else if (item.kind === "tool") {
            if (item.status === "awaiting_approval" && !heard.waiting.has(item.id)) {
                heard.waiting.add(item.id);
                said.push(t("qo.announce.approval", { step: activityLabel(item, t) }));
            }
            if (ended(item) && !heard.ended.has(item.id)) {
                heard.ended.add(item.id);
                // A step that was never heard waiting has nothing left to wait for.
                heard.waiting.add(item.id);
                const status = stepStatus(item);
                const line = t("qo.announce.stepEnded", { step: activityLabel(item, t), status: t(status.key, status.values) });
                const reason = stepReason(item, t);
                said.push(reason ? `${line} ${reason}` : line);
            }
        }
    }
    return { said, unsettled, runStarted };
}
