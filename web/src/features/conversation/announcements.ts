// What the conversation says to a screen reader as it changes: new assistant text once it has settled, a step
// that waits for the artist's OK, and a step's end. Each is said once; what the view held when it opened is not
// said at all.
import { ACTIVE_TOOL_STATUSES, type TimelineItem, type ToolItem } from "@/features/runs/types";

import { spokenText } from "./spoken-text";
import { activityLabel, stepReason, stepStatus, type TranslateWith } from "./steps";

/**
 * What has been said: per assistant message, the length of its text then and of the words said (null: all the
 * words of that text, counted only if the message grows, so opening a long conversation parses nothing).
 */
export type Heard = {
    text: Map<string, { raw: number; said: number | null }>;
    waiting: Set<string>;
    ended: Set<string>;
};

const ended = (step: ToolItem) => !ACTIVE_TOOL_STATUSES.includes(step.status);

/** Everything in `items` counts as said. */
export function heardAll(items: readonly TimelineItem[]): Heard {
    const heard: Heard = { text: new Map(), waiting: new Set(), ended: new Set() };
    for (const item of items) {
        if (item.kind === "assistant") heard.text.set(item.id, { raw: item.text.length, said: null });
        if (item.kind === "tool") {
            heard.waiting.add(item.id);
            if (ended(item)) heard.ended.add(item.id);
        }
    }
    return heard;
}

/** `unsettled`: how much streaming text waits to be said (its length; 0 when none does). */
export type Saying = { said: string[]; unsettled: number };

/**
 * What is new in `items` since `heard`, in the conversation's order; `heard` is brought up to date. Assistant text
 * still streaming waits until `settled` (the stream paused) or its message ends.
 */
export function sayNew(heard: Heard, items: readonly TimelineItem[], settled: boolean, t: TranslateWith): Saying {
    const said: string[] = [];
    let unsettled = 0;
    for (const item of items) {
        if (item.kind === "assistant") {
            const before = heard.text.get(item.id) ?? { raw: 0, said: 0 };
            if (item.text.length === before.raw) continue;
            if (item.streaming && !settled) {
                unsettled += item.text.length;
                continue;
            }
            const words = spokenText(item.text);
            const saidBefore = before.said ?? spokenText(item.text.slice(0, before.raw)).length;
            const fresh = words.slice(saidBefore).trim();
            if (fresh !== "") said.push(fresh);
            heard.text.set(item.id, { raw: item.text.length, said: words.length });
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
    return { said, unsettled };
}
