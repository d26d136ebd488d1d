// Folding run actions into a session's timeline. Pure: every change makes new objects, nothing is mutated,
// so a timeline handed to the query cache or a screen never changes under it.
import { takeCodePoints } from "@/features/api/text";

import {
    ACTIVE_TOOL_STATUSES,
    APPLICATIONS,
    SHOWN_OUTCOMES,
    type Application,
    type AssistantItem,
    type LibraryAssetsItem,
    type RunAction,
    type SessionTimeline,
    type ShownOutcome,
    type TimelineItem,
    type ToolItem,
    type ToolStatus,
    type Translate,
} from "./types";

export function emptyTimeline(sessionId: string): SessionTimeline {
    return { sessionId, activeRunId: null, runState: null, items: [], cursors: {}, usage: null, stream: null };
}

export const isActiveTool = (status: ToolStatus): boolean => ACTIVE_TOOL_STATUSES.includes(status);

function applicationOf(operation: string, args: Record<string, unknown>): Application | null {
    const cut = [operation.indexOf("."), operation.indexOf("__")].filter((i) => i >= 0);
    const prefix = (cut.length > 0 ? operation.slice(0, Math.min(...cut)) : operation).toLowerCase();
    if ((APPLICATIONS as readonly string[]).includes(prefix)) return prefix as Application;
    const named = args.application;
    return (APPLICATIONS as readonly unknown[]).includes(named) ? (named as Application) : null;
}

type ToolFields = Pick<ToolItem, "id" | "runId" | "operation" | "createdAt"> & Partial<ToolItem>;

/** A new step: the given fields over the defaults of a queued step. */
export function newToolItem(fields: ToolFields): ToolItem {
    const args = fields.arguments ?? {};
    return {
        kind: "tool",
        application: applicationOf(fields.operation, args),
        arguments: args,
        mutatesScene: null,
        status: "queued",
        progress: 0,
        message: null,
        summary: null,
        errorCode: null,
        output: null,
        storedResult: null,
        receipt: null,
        deliverable: null,
        timeoutSeconds: null,
        finishedAt: null,
        ...fields,
    };
}

function failureStatus(code: string): ToolStatus {
    switch (code) {
        // The helper reports a declined step as "approval_denied"; the service may pass on its result status, "denied".
        case "approval_denied":
        case "denied":
            return "denied";
        case "outcome_unknown":
        case "timeout":
        case "device_disconnected":
        case "executor_failed":
        case "reconciliation_required":
            return "uncertain";
        case "cancelled":
            return "cancelled";
        default:
            return "failed";
    }
}

// Every item that matches gets `change`; the list is copied only when something changed.
function mapItems(items: TimelineItem[], change: (item: TimelineItem) => TimelineItem): TimelineItem[] {
    let changed = false;
    const next = items.map((item) => {
        const updated = change(item);
        if (updated !== item) changed = true;
        return updated;
    });
    return changed ? next : items;
}

function stopStreaming(items: TimelineItem[], runId: string): TimelineItem[] {
    return mapItems(items, (item) =>
        item.kind === "assistant" && item.runId === runId && item.streaming ? { ...item, streaming: false } : item,
    );
}

const countOf = (items: TimelineItem[], kind: TimelineItem["kind"], runId: string) =>
    items.filter((item) => item.kind === kind && item.runId === runId).length;

function updateTool(items: TimelineItem[], requestId: string, change: (item: ToolItem) => ToolItem): TimelineItem[] {
    return mapItems(items, (item) => (item.kind === "tool" && item.id === requestId ? change(item) : item));
}

// Applies one action to the items and the run fields; the cursor is handled by `applyAction`.
function reduce(t: SessionTimeline, action: RunAction, translate: Translate): SessionTimeline {
    const { runId, at } = action;
    const items = t.items;
    const append = (item: TimelineItem, base: TimelineItem[] = items): SessionTimeline => ({ ...t, items: [...base, item] });
    switch (action.type) {
        case "run.started": {
            let next = items;
            const id = `${runId}:user`;
            if (action.userText !== undefined && !items.some((item) => item.id === id && item.kind === "user")) {
                const attachments = action.attachments ?? [];
                next = [
                    ...items,
                    { kind: "user", id, runId, text: action.userText, createdAt: at, ...(attachments.length > 0 ? { attachments } : {}) },
                ];
            }
            return { ...t, items: next, activeRunId: runId, runState: "running" };
        }
        case "inspection":
            return items.some((item) => item.id === action.item.id) ? t : append(action.item);
        case "message.delta": {
            const last = items[items.length - 1];
            if (last?.kind === "assistant" && last.runId === runId) {
                return { ...t, items: [...items.slice(0, -1), { ...last, text: last.text + action.delta }] };
            }
            const id = `${runId}:assistant:${countOf(items, "assistant", runId)}`;
            return append({ kind: "assistant", id, runId, text: action.delta, createdAt: at, streaming: true });
        }
        case "message.final": {
            if (action.text === "" || countOf(items, "assistant", runId) > 0) return t;
            return append({ kind: "assistant", id: `${runId}:assistant:0`, runId, text: action.text, createdAt: at, streaming: false });
        }
        case "tool.requested": {
            const stopped = stopStreaming(items, runId);
            const exists = stopped.some((item) => item.kind === "tool" && item.id === action.item.id);
            return exists ? { ...t, items: stopped } : append(action.item, stopped);
        }
        case "tool.progress": {
            const next = updateTool(items, action.requestId, (item) => {
                if (!isActiveTool(item.status)) return item;
                const waiting = action.phase === "awaiting_approval";
                return {
                    ...item,
                    progress: action.fraction,
                    message: action.message,
                    status: waiting ? "awaiting_approval" : "running",
                    mutatesScene: waiting ? true : item.mutatesScene,
                };
            });
            return next === items ? t : { ...t, items: next };
        }
        case "tool.approved": {
            // Approved in this window: the step runs now, until its next event says otherwise.
            const next = updateTool(items, action.requestId, (item) =>
                item.status === "awaiting_approval" ? { ...item, status: "running", message: null } : item,
            );
            return next === items ? t : { ...t, items: next };
        }
        case "tool.result": {
            const outcome = action.outcome;
            const base = items.some((item) => item.kind === "tool" && item.id === action.requestId)
                ? items
                : [...items, newToolItem({ id: action.requestId, runId, operation: "operation", createdAt: at })];
            const next = updateTool(base, action.requestId, (item): ToolItem => {
                if (!outcome.ok) {
                    return {
                        ...item,
                        status: failureStatus(outcome.code),
                        summary: outcome.message,
                        errorCode: outcome.code,
                        message: null,
                        finishedAt: at,
                    };
                }
                const output = outcome.output;
                const reported = typeof output === "object" && output !== null && !Array.isArray(output) ? output.status : undefined;
                const status: ToolStatus =
                    reported === "FAILED" || reported === "UNAVAILABLE" ? "failed" : reported === "CANCELLED" ? "cancelled" : "succeeded";
                let summary = outcome.summary;
                if (status !== "succeeded") {
                    const error = (output as Record<string, unknown>).error;
                    if (typeof error === "string") summary = takeCodePoints(error, 400);
                }
                return {
                    ...item,
                    progress: 1,
                    output,
                    storedResult: outcome.storedResult,
                    message: null,
                    finishedAt: at,
                    status,
                    summary,
                };
            });
            return { ...t, items: next };
        }
        case "tool.deliverable":
        case "tool.receipt": {
            const next = updateTool(items, action.requestId, (item) =>
                action.type === "tool.receipt" ? { ...item, receipt: action.receipt } : { ...item, deliverable: action.deliverable },
            );
            return next === items ? t : { ...t, items: next };
        }
        case "notice":
        case "run.error": {
            const text = action.type === "notice" ? action.text : action.message;
            const tone = action.type === "notice" ? action.tone : "error";
            return append({ kind: "notice", id: `${runId || "session"}:notice:${items.length}`, runId: runId || null, tone, text, createdAt: at });
        }
        case "plan": {
            const id = `${runId}:plan`;
            if (items.some((item) => item.kind === "plan" && item.id === id)) {
                return { ...t, items: mapItems(items, (item) => (item.kind === "plan" && item.id === id ? { ...item, tasks: action.tasks } : item)) };
            }
            return append({ kind: "plan", id, runId, tasks: action.tasks, createdAt: at });
        }
        case "run.outcome": {
            const id = `${runId}:outcome`;
            if (!(SHOWN_OUTCOMES as readonly string[]).includes(action.outcome) || items.some((item) => item.id === id)) return t;
            return append({
                kind: "outcome",
                id,
                runId,
                outcome: action.outcome as ShownOutcome,
                reason: action.reason,
                ...(action.resetsAt ? { resetsAt: action.resetsAt } : {}),
                unfinished: action.unfinished,
                createdAt: at,
            });
        }
        case "assets.question": {
            const id = `${runId}:assets-question:${action.requestId}`;
            if (items.some((item) => item.id === id)) return t;
            return append(
                {
                    kind: "asset_question",
                    id,
                    runId,
                    requestId: action.requestId,
                    query: action.query,
                    assetKind: action.assetKind,
                    providers: action.providers,
                    status: "waiting",
                    createdAt: at,
                },
                stopStreaming(items, runId),
            );
        }
        case "assets.answered": {
            const next = mapItems(items, (item) => {
                if (item.kind !== "asset_question" || item.requestId !== action.requestId) return item;
                if (action.decision === "ended" && item.status !== "waiting") return item;
                return item.status === action.decision ? item : { ...item, status: action.decision };
            });
            return next === items ? t : { ...t, items: next };
        }
        case "assets.candidates": {
            const settled = mapItems(stopStreaming(items, runId), (item) =>
                item.kind === "asset_question" && item.runId === runId && item.status === "waiting" ? { ...item, status: "search" } : item,
            );
            return append(
                {
                    kind: "library_assets",
                    id: `${runId}:library:${countOf(items, "library_assets", runId)}`,
                    runId,
                    query: action.query,
                    chosen: action.chosen,
                    candidates: action.candidates,
                    used: null,
                    createdAt: at,
                },
                settled,
            );
        }
        case "assets.used": {
            const used = { asset: action.asset, application: action.application, directory: action.directory };
            let index = items.length - 1;
            for (; index >= 0; index -= 1) {
                const item = items[index];
                if (item.kind !== "library_assets" || item.runId !== runId || item.used !== null) continue;
                if (item.candidates.some((candidate) => candidate.id === action.asset.id)) break;
            }
            if (index >= 0) {
                const found = items[index] as LibraryAssetsItem;
                const next = [...items];
                next[index] = { ...found, used, chosen: action.asset.id };
                return { ...t, items: next };
            }
            return append(
                {
                    kind: "library_assets",
                    id: `${runId}:library:${countOf(items, "library_assets", runId)}`,
                    runId,
                    query: "",
                    chosen: action.asset.id,
                    candidates: [action.asset],
                    used,
                    createdAt: at,
                },
                stopStreaming(items, runId),
            );
        }
        case "run.usage":
            return { ...t, usage: action.usage };
        case "run.finished": {
            const status = action.status;
            const fields: Partial<SessionTimeline> = {};
            if (t.activeRunId === runId) Object.assign(fields, { activeRunId: null, stream: null, runState: status });
            else if (t.activeRunId === null) fields.runState = status;
            const cancelled = status === "cancelled";
            const next = mapItems(items, (item): TimelineItem => {
                if (item.runId !== runId) return item;
                if (item.kind === "asset_question" && item.status === "waiting") return { ...item, status: "ended" };
                if (item.kind === "assistant" && item.streaming) return { ...item, streaming: false } satisfies AssistantItem;
                if (item.kind === "tool" && isActiveTool(item.status)) {
                    return {
                        ...item,
                        status: cancelled ? "cancelled" : "uncertain",
                        finishedAt: at,
                        summary: item.summary ?? translate(cancelled ? "qo.session.stoppedEarly" : "qo.session.noResult"),
                    };
                }
                return item;
            });
            return { ...t, ...fields, items: next };
        }
        case "stream.state":
            return t.activeRunId === runId && t.stream !== action.state ? { ...t, stream: action.state } : t;
    }
}

/**
 * The timeline after one action. An action whose event id is not above its run's cursor was applied
 * before and is dropped whole (the same timeline object comes back); otherwise the cursor moves to it.
 */
export function applyAction(timeline: SessionTimeline, action: RunAction, translate: Translate): SessionTimeline {
    let base = timeline;
    if (action.eventId !== undefined) {
        if (action.eventId <= (timeline.cursors[action.runId] ?? 0)) return timeline;
        base = { ...timeline, cursors: { ...timeline.cursors, [action.runId]: action.eventId } };
    }
    return reduce(base, action, translate);
}

// ---- Views the inspector reads -------------------------------------------------------------------------

/** Steps that have ended, newest first. */
export function finishedSteps(timeline: SessionTimeline): ToolItem[] {
    return timeline.items.filter((item): item is ToolItem => item.kind === "tool" && !isActiveTool(item.status)).reverse();
}

export type ResultReference = { ref: string; operation: string; requestId: string };

/** Each step's receipt reference, then its stored result's, in timeline order; a reference seen before is skipped. */
export function resultReferences(timeline: SessionTimeline): ResultReference[] {
    const seen = new Set<string>();
    const found: ResultReference[] = [];
    for (const item of timeline.items) {
        if (item.kind !== "tool") continue;
        for (const ref of [item.receipt?.ref, item.storedResult?.ref]) {
            if (typeof ref !== "string" || seen.has(ref)) continue;
            seen.add(ref);
            found.push({ ref, operation: item.operation, requestId: item.id });
        }
    }
    return found;
}
