// Turns one frame of a run's event stream into a timeline action, or nothing when the frame is not usable.
import type { SseFrame } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { RUN_OUTCOMES, RUN_STATUSES, type RunOutcome, type RunStatus } from "@/features/api/schemas";
import { takeCodePoints } from "@/features/api/text";

import { libraryAsset } from "./library-asset";
import { newToolItem } from "./timeline";
import {
    ASSET_KINDS,
    CONFIDENCES,
    SEVERITIES,
    TASK_STATUSES,
    VERDICTS,
    type AssetKind,
    type Confidence,
    type Deliverable,
    type Finding,
    type InspectionSource,
    type JsonLike,
    type PlanTask,
    type Receipt,
    type RunAction,
    type Severity,
    type StoredResult,
    type TaskStatus,
    type Translate,
    type Verdict,
} from "./types";

export const SUMMARY_LIMIT = 400;
export const DEFAULT_PROVIDERS = ["Poly Haven", "ambientCG", "Grab3D"];

type Data = Record<string, unknown>;

// Thrown by the readers below when an event's data fails its check; caught once in `frameToAction`.
class Rejected extends Error {}
const reject = (): never => {
    throw new Rejected();
};

const isRecord = (value: unknown): value is Data => typeof value === "object" && value !== null && !Array.isArray(value);
const isAmong = <T extends string>(list: readonly T[], value: unknown): value is T => (list as readonly unknown[]).includes(value);

const text = (value: unknown): string => (typeof value === "string" ? value : reject());
const nonEmpty = (value: unknown): string => (typeof value === "string" && value !== "" ? value : reject());
const textOr = (value: unknown, fallback: string): string => (value === undefined ? fallback : text(value));
/** Text, or null when absent or null. */
const optText = (value: unknown): string | null => (value === undefined || value === null ? null : text(value));
/** As `optText`, with an empty text read as null too. */
const optFilled = (value: unknown): string | null => optText(value) || null;
const finite = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : reject());
const optNumber = (value: unknown): number | null => (value === undefined || value === null ? null : finite(value));
const numberOr = (value: unknown, fallback: number): number => (value === undefined ? fallback : finite(value));
const list = (value: unknown): unknown[] => (value === undefined ? [] : Array.isArray(value) ? value : reject());
const texts = (value: unknown): string[] => list(value).map(text);
const record = (value: unknown): Data => (isRecord(value) ? value : reject());

/** The event id of a frame: 1 to 15 decimal digits, else none. */
export function eventIdOf(id: string | null | undefined): number | undefined {
    return typeof id === "string" && /^[0-9]{1,15}$/.test(id) ? Number(id) : undefined;
}

/** The first 400 characters of a result's summary: a text, or an object's first text summary, message or status. */
export function summaryOf(value: unknown): string | null {
    if (typeof value === "string") return takeCodePoints(value, SUMMARY_LIMIT);
    if (isRecord(value)) {
        for (const key of ["summary", "message", "status"]) {
            if (typeof value[key] === "string") return takeCodePoints(value[key], SUMMARY_LIMIT);
        }
    }
    return null;
}

function storedResultOf(data: Data): StoredResult | null {
    if (typeof data.result_ref !== "string") return null;
    return {
        ref: data.result_ref,
        sha256: typeof data.sha256 === "string" ? data.sha256 : null,
        bytes: typeof data.bytes === "number" ? data.bytes : null,
    };
}

function task(value: unknown): PlanTask {
    const t = record(value);
    return {
        id: nonEmpty(t.id),
        title: text(t.title),
        status: isAmong(TASK_STATUSES, t.status) ? (t.status as TaskStatus) : "pending",
        result: optText(t.result),
    };
}

function receipt(data: Data): Receipt {
    optText(data.operation); // checked, though the receipt does not keep it
    return {
        seconds: optNumber(data.seconds),
        jobId: optText(data.job_id),
        nativeRunId: optText(data.native_run_id),
        nativeStatus: optText(data.status),
        ref: optText(data.ref),
        verification: optText(data.technical_verification),
        errorCode: optText(data.error_code),
    };
}

function deliverable(data: Data): Deliverable {
    const review = data.visual_review === undefined || data.visual_review === null ? {} : record(data.visual_review);
    const views = data.preview_views === undefined || data.preview_views === null ? {} : record(data.preview_views);
    const previewViews: Record<string, string> = {};
    for (const [label, path] of Object.entries(views)) previewViews[label] = text(path);
    return {
        nativeProject: optText(data.native_project),
        execution: optText(data.execution),
        technicalAcceptance: optText(data.technical_acceptance),
        verified: numberOr(data.verified, 0),
        failed: texts(data.failed),
        unverified: texts(data.unverified),
        warnings: texts(data.warnings),
        visualReview: {
            status: optText(review.status),
            verdict: optText(review.verdict),
            score: optNumber(review.score),
            issues: texts(review.issues),
            reason: optText(review.reason),
        },
        previewSheet: optText(data.preview_sheet),
        previewModel: optText(data.preview_model),
        previewViews,
        application: optFilled(data.application),
        source: optFilled(data.source),
        artistReview: textOr(data.artist_review, "PENDING"),
    };
}

function finding(value: unknown): Finding {
    const f = record(value);
    return {
        aspect: textOr(f.aspect, "other"),
        observation: textOr(f.observation, ""),
        evidence: textOr(f.evidence, ""),
        severity: isAmong(SEVERITIES, f.severity) ? (f.severity as Severity) : "info",
        suggestion: textOr(f.suggestion, ""),
    };
}

function source(value: unknown): InspectionSource {
    const s = record(value);
    return {
        item: text(s.item),
        name: optText(s.name),
        ordinal: optNumber(s.ordinal),
        attachmentId: optText(s.attachment_id),
        path: optText(s.path),
    };
}

type Context = { runId: string; at: string; eventId?: number; translate: Translate };

// The action for one event's data; `reject()` when the data fails the event's check, null for an unknown event.
function actionOf(event: string, data: Data, c: Context): RunAction | null {
    const base = { runId: c.runId, at: c.at, ...(c.eventId === undefined ? {} : { eventId: c.eventId }) };
    switch (event) {
        case "run_started":
            return { ...base, type: "run.started" };
        case "run_recovered":
            return { ...base, type: "notice", tone: "info", text: c.translate("qo.session.runRecovered") };
        case "assistant_delta":
            return { ...base, type: "message.delta", delta: text(data.text) };
        case "tool_requested": {
            const args = data.arguments === undefined ? {} : record(data.arguments);
            const item = newToolItem({
                id: text(data.request_id),
                runId: c.runId,
                operation: nonEmpty(data.operation),
                arguments: args as Record<string, JsonLike>,
                timeoutSeconds: optNumber(data.timeout_seconds),
                createdAt: c.at,
            });
            return { ...base, type: "tool.requested", item };
        }
        case "tool_progress":
        case "approval_required": {
            const fraction = finite(data.fraction);
            if (fraction < 0 || fraction > 1) reject();
            const phase = data.phase === undefined ? "running" : data.phase;
            if (phase !== "running" && phase !== "awaiting_approval") reject();
            return {
                ...base,
                type: "tool.progress",
                requestId: text(data.request_id),
                fraction,
                message: text(data.message),
                phase: event === "approval_required" ? "awaiting_approval" : (phase as "running" | "awaiting_approval"),
            };
        }
        case "tool_result": {
            const requestId = text(data.request_id);
            if (data.error !== undefined && data.error !== null) {
                const error = record(data.error);
                return { ...base, type: "tool.result", requestId, outcome: { ok: false, code: text(error.code), message: text(error.message) } };
            }
            if (data.data === undefined || data.data === null) return reject();
            const result = record(data.data);
            return {
                ...base,
                type: "tool.result",
                requestId,
                outcome: {
                    ok: true,
                    summary: summaryOf(result.summary ?? result.output),
                    output: (result.output ?? null) as JsonLike,
                    storedResult: storedResultOf(result),
                },
            };
        }
        case "operation_usage":
            return { ...base, type: "tool.receipt", requestId: text(data.request_id), receipt: receipt(data) };
        case "deliverable_report":
            return { ...base, type: "tool.deliverable", requestId: text(data.request_id), deliverable: deliverable(data) };
        case "visual_inspection": {
            if (!isAmong(VERDICTS, data.verdict)) reject();
            return {
                ...base,
                type: "inspection",
                item: {
                    kind: "inspection",
                    id: `${c.runId}:inspection:${c.eventId ?? c.at}`,
                    runId: c.runId,
                    verdict: data.verdict as Verdict,
                    summary: textOr(data.summary, ""),
                    findings: list(data.findings).map(finding),
                    differences: texts(data.differences),
                    notObservable: texts(data.not_observable),
                    confidence: isAmong(CONFIDENCES, data.confidence) ? (data.confidence as Confidence) : "low",
                    model: optText(data.model),
                    task: textOr(data.task, ""),
                    sources: list(data.items).map(source),
                    createdAt: c.at,
                },
            };
        }
        case "assets_permission_required": {
            const providers = texts(data.providers);
            return {
                ...base,
                type: "assets.question",
                requestId: text(data.request_id),
                query: textOr(data.query, ""),
                assetKind: isAmong(ASSET_KINDS, data.kind) ? (data.kind as AssetKind) : "model",
                providers: providers.length > 0 ? providers : [...DEFAULT_PROVIDERS],
            };
        }
        case "assets_permission_resolved": {
            const decision = data.decision;
            if (decision !== "search" && decision !== "build") return reject();
            return { ...base, type: "assets.answered", requestId: text(data.request_id), decision };
        }
        case "asset_candidates": {
            const candidates = list(data.candidates).flatMap((value) => libraryAsset(value) ?? []);
            const chosen = optText(data.chosen);
            return {
                ...base,
                type: "assets.candidates",
                query: textOr(data.query, ""),
                candidates,
                chosen: chosen !== null && candidates.some((a) => a.id === chosen) ? chosen : null,
            };
        }
        case "asset_used": {
            const asset = libraryAsset(data.asset) ?? reject();
            return { ...base, type: "assets.used", asset, application: optFilled(data.application), directory: optFilled(data.directory) };
        }
        case "task_list":
            return { ...base, type: "plan", tasks: list(data.tasks).map(task) };
        case "run_outcome": {
            if (!isAmong(RUN_OUTCOMES, data.outcome)) return reject();
            const resetsAt = optText(data.resets_at);
            const tasks = data.tasks === undefined || data.tasks === null ? {} : record(data.tasks);
            return {
                ...base,
                type: "run.outcome",
                outcome: data.outcome as RunOutcome,
                reason: optText(data.reason),
                ...(resetsAt ? { resetsAt } : {}),
                unfinished: list(tasks.unfinished).map(task),
            };
        }
        case "run_usage":
            return {
                ...base,
                type: "run.usage",
                usage: {
                    modelCalls: numberOr(data.model_calls, 0),
                    inputTokens: numberOr(data.input_tokens, 0),
                    outputTokens: numberOr(data.output_tokens, 0),
                    toolCalls: numberOr(data.tool_calls, 0),
                },
            };
        case "run_error":
            return {
                ...base,
                type: "run.error",
                message: typeof data.message === "string" ? data.message : c.translate("qo.session.runFailed"),
            };
        case "run_finished":
            if (!isAmong(RUN_STATUSES, data.status)) return reject();
            return { ...base, type: "run.finished", status: data.status as RunStatus };
        default:
            // An event this build does not know still moves the cursor past it.
            return c.eventId === undefined ? null : { ...base, type: "stream.state", state: "live" };
    }
}

type Envelope = { runId: string; data: Data; at: string | null };

function envelopeOf(raw: unknown): Envelope | null {
    if (typeof raw !== "string") return null;
    let parsed: unknown;
    try {
        parsed = JSON.parse(raw);
    } catch {
        return null;
    }
    if (!isRecord(parsed) || parsed.version !== 1 || !isRecord(parsed.data)) return null;
    if (typeof parsed.run_id !== "string" || parsed.run_id === "") return null;
    if (parsed.at !== undefined && (typeof parsed.at !== "string" || parsed.at === "")) return null;
    return { runId: parsed.run_id, data: parsed.data, at: (parsed.at as string | undefined) ?? null };
}

/**
 * The action a frame stands for, or null when it is ignored. `defaultAt` is the time of an event whose
 * envelope has none (the current time, or a replay's start time).
 */
export function frameToAction(frame: SseFrame, defaultAt: string, translate: Translate): RunAction | null {
    const event = isRecord(frame) && typeof frame.event === "string" ? frame.event : null;
    const envelope = event === null ? null : envelopeOf(frame.data);
    if (event === null || envelope === null) {
        logger.debug("Ignored run event frame", { event });
        return null;
    }
    const context: Context = { runId: envelope.runId, at: envelope.at ?? defaultAt, translate };
    const eventId = eventIdOf(frame.id);
    if (eventId !== undefined) context.eventId = eventId;
    try {
        return actionOf(event, envelope.data, context);
    } catch (error) {
        if (error instanceof Rejected) return null;
        throw error;
    }
}
