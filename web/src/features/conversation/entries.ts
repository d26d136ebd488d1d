// The timeline's items as the conversation draws them: single items, and consecutive steps of one run
// gathered into a group with a lead and a showing step.
import type { TimelineItem, ToolItem } from "@/features/runs/types";

import { stepActivity } from "./steps";

export type StepsGroup = { kind: "steps"; id: string; steps: ToolItem[]; lead: ToolItem };
export type Entry = { kind: "item"; id: string; item: TimelineItem } | StepsGroup;

// Steps that only wait, read back, plan or look: a group is named after the work it did instead.
const BACKGROUND_ACTIVITIES = new Set(["waitForJob", "readResult", "planWorkflow", "inspectScene"]);

export function groupLead(steps: readonly ToolItem[]): ToolItem {
    for (let i = steps.length - 1; i >= 0; i -= 1) {
        if (!BACKGROUND_ACTIVITIES.has(stepActivity(steps[i]).key)) return steps[i];
    }
    return steps[steps.length - 1];
}

/** The step a collapsed group shows: one that needs the artist, else one at work, else the most telling one. */
export function showingStep(group: Pick<StepsGroup, "steps" | "lead">): ToolItem {
    const { steps } = group;
    const last = steps[steps.length - 1];
    return (
        steps.find((s) => s.status === "awaiting_approval") ??
        steps.find((s) => s.status === "queued" || s.status === "running") ??
        steps.find((s) => s.status === "uncertain") ??
        (last.status === "failed" ? last : group.lead)
    );
}

export function timelineEntries(items: readonly TimelineItem[]): Entry[] {
    const entries: Entry[] = [];
    let collected: ToolItem[] = [];
    const close = () => {
        if (collected.length === 1) entries.push({ kind: "item", id: collected[0].id, item: collected[0] });
        else if (collected.length > 1) entries.push({ kind: "steps", id: `steps:${collected[0].id}`, steps: collected, lead: groupLead(collected) });
        collected = [];
    };
    for (const item of items) {
        if (item.kind === "tool") {
            if (collected.length > 0 && collected[0].runId !== item.runId) close();
            collected.push(item);
            continue;
        }
        close();
        entries.push({ kind: "item", id: item.id, item });
    }
    close();
    return entries;
}

/** True when the last item already shows that the run is at work, so no "working" line is needed. */
export function lastShowsProgress(items: readonly TimelineItem[]): boolean {
    const last = items[items.length - 1];
    if (!last) return false;
    if (last.kind === "assistant") return last.streaming && last.text !== "";
    if (last.kind === "asset_question") return last.status === "waiting";
    if (last.kind === "tool") return last.status === "queued" || last.status === "running" || last.status === "awaiting_approval";
    return false;
}

/** The outcome item that carries "Continue": the latest usage-limit outcome, with no run active and no message after it. */
export function continuableOutcomeId(items: readonly TimelineItem[], activeRunId: string | null): string | null {
    if (activeRunId !== null) return null;
    for (let i = items.length - 1; i >= 0; i -= 1) {
        const item = items[i];
        if (item.kind === "user") return null;
        if (item.kind === "outcome" && item.outcome === "usage_limit") return item.id;
    }
    return null;
}
