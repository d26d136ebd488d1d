import { describe, expect, it } from "vitest";

import type { SseFrame } from "@/bindings/commands";
import { eventIdOf, frameToAction } from "@/features/runs/frames";
import { libraryAsset } from "@/features/runs/library-asset";

const AT = "2026-05-01T10:00:00.000Z";
const translate = (key: string) => `t:${key}`;

// A frame whose data is the envelope of a run event; `envelope` overrides the envelope's own fields.
function frame(event: string, data: unknown, options: { id?: string | null; envelope?: Record<string, unknown> } = {}): SseFrame {
    return { id: options.id ?? null, event, data: JSON.stringify({ version: 1, run_id: "r1", data, ...options.envelope }) };
}

const asset = {
    id: "moss-01",
    provider: "ph",
    provider_name: "Poly Haven",
    name: "Moss",
    kind: "material",
    licence: "CC0",
};
const mappedAsset = {
    id: "moss-01",
    provider: "ph",
    providerName: "Poly Haven",
    name: "Moss",
    kind: "material",
    licence: "CC0",
    origin: null,
    sourceUrl: null,
    author: null,
    polygons: null,
    downloadBytes: null,
    sizeM: null,
    hasPreview: false,
};

describe("event ids", () => {
    it.each([
        ["7", 7],
        ["007", 7],
        ["999999999999999", 999999999999999],
        ["1234567890123456", undefined], // 16 digits
        ["abc", undefined],
        ["-3", undefined],
        ["1.5", undefined],
        ["", undefined],
        [null, undefined],
    ])("%j → %s", (id, expected) => expect(eventIdOf(id)).toBe(expected));
});

describe("frames that are ignored whole", () => {
    const good = frame("run_started", {});
    it.each<[string, SseFrame]>([
        ["data that is not JSON", { id: "1", event: "run_started", data: "{not json" }],
        ["an envelope of another version", frame("run_started", {}, { envelope: { version: 2 } })],
        ["a version given as text", frame("run_started", {}, { envelope: { version: "1" } })],
        ["an empty run id", frame("run_started", {}, { envelope: { run_id: "" } })],
        ["event data that is a list", frame("run_started", [])],
        ["event data missing", { id: null, event: "run_started", data: JSON.stringify({ version: 1, run_id: "r1" }) }],
        ["an empty time", frame("run_started", {}, { envelope: { at: "" } })],
        ["a time that is a number", frame("run_started", {}, { envelope: { at: 5 } })],
        ["an unknown event without an event id", frame("something_new", {})],
        ["a frame without an event name", { ...good, event: undefined } as unknown as SseFrame],
    ])("%s", (_, input) => expect(frameToAction(input, AT, translate)).toBeNull());
});

describe("frame to action", () => {
    type Row = { name: string; frame: SseFrame; action: Record<string, unknown> | null };
    const rows: Row[] = [
        {
            name: "the envelope's time wins over the default, and the event id is carried",
            frame: frame("run_started", {}, { id: "12", envelope: { at: "2026-01-02T00:00:00Z" } }),
            action: { type: "run.started", runId: "r1", at: "2026-01-02T00:00:00Z", eventId: 12 },
        },
        {
            name: "an unknown event with an event id only moves the cursor",
            frame: frame("heartbeat_v2", { x: 1 }, { id: "9" }),
            action: { type: "stream.state", runId: "r1", at: AT, eventId: 9, state: "live" },
        },
        {
            name: "a recovered run becomes an info notice in the current language",
            frame: frame("run_recovered", {}),
            action: { type: "notice", runId: "r1", at: AT, tone: "info", text: "t:qo.session.runRecovered" },
        },
        { name: "a delta", frame: frame("assistant_delta", { text: "Hi " }), action: { type: "message.delta", runId: "r1", at: AT, delta: "Hi " } },
        { name: "a delta without text", frame: frame("assistant_delta", { text: 3 }), action: null },
        {
            name: "a requested step takes its application from the operation, whatever its case",
            frame: frame("tool_requested", { request_id: "q1", operation: "Houdini.make_rock", timeout_seconds: 30 }),
            action: {
                type: "tool.requested",
                item: expect.objectContaining({
                    kind: "tool",
                    id: "q1",
                    runId: "r1",
                    operation: "Houdini.make_rock",
                    application: "houdini",
                    arguments: {},
                    status: "queued",
                    progress: 0,
                    mutatesScene: null,
                    timeoutSeconds: 30,
                    createdAt: AT,
                    finishedAt: null,
                }),
            },
        },
        {
            name: "a double underscore also ends the application prefix",
            frame: frame("tool_requested", { request_id: "q1", operation: "maya__extrude.faces" }),
            action: { type: "tool.requested", item: expect.objectContaining({ application: "maya" }) },
        },
        {
            name: "an unknown prefix falls back to the application argument",
            frame: frame("tool_requested", { request_id: "q1", operation: "scene.render", arguments: { application: "nuke" } }),
            action: { type: "tool.requested", item: expect.objectContaining({ application: "nuke", arguments: { application: "nuke" } }) },
        },
        {
            name: "neither the prefix nor the argument names an application",
            frame: frame("tool_requested", { request_id: "q1", operation: "scene.render", arguments: { application: "Paint" } }),
            action: { type: "tool.requested", item: expect.objectContaining({ application: null }) },
        },
        { name: "a step with an empty operation", frame: frame("tool_requested", { request_id: "q1", operation: "" }), action: null },
        { name: "a step whose arguments are a list", frame: frame("tool_requested", { request_id: "q1", operation: "a", arguments: [] }), action: null },
        {
            name: "progress without a phase is running",
            frame: frame("tool_progress", { request_id: "q1", fraction: 0.25, message: "Reading" }),
            action: { type: "tool.progress", requestId: "q1", fraction: 0.25, message: "Reading", phase: "running" },
        },
        {
            name: "an approval request is the approval phase whatever its data says",
            frame: frame("approval_required", { request_id: "q1", fraction: 0, message: "Approve?", phase: "running" }),
            action: { type: "tool.progress", requestId: "q1", phase: "awaiting_approval" },
        },
        { name: "progress above 1", frame: frame("tool_progress", { request_id: "q1", fraction: 1.5, message: "" }), action: null },
        { name: "progress in an unknown phase", frame: frame("tool_progress", { request_id: "q1", fraction: 0.5, message: "", phase: "paused" }), action: null },
        {
            name: "a failed result",
            frame: frame("tool_result", { request_id: "q1", error: { code: "timeout", message: "Too slow" }, data: { summary: "ignored" } }),
            action: { type: "tool.result", requestId: "q1", outcome: { ok: false, code: "timeout", message: "Too slow" } },
        },
        {
            name: "a result's summary falls back to its output's message, and its stored result is kept",
            frame: frame("tool_result", {
                request_id: "q1",
                error: null,
                data: { summary: null, output: { status: 3, message: "Built" }, result_ref: "res://1", sha256: "ab", bytes: "12" },
            }),
            action: {
                type: "tool.result",
                requestId: "q1",
                outcome: { ok: true, summary: "Built", output: { status: 3, message: "Built" }, storedResult: { ref: "res://1", sha256: "ab", bytes: null } },
            },
        },
        {
            name: "a summary is cut to 400 characters without splitting one",
            frame: frame("tool_result", { request_id: "q1", data: { summary: `${"x".repeat(399)}😀tail` } }),
            action: { type: "tool.result", outcome: { ok: true, summary: `${"x".repeat(399)}😀`, output: null, storedResult: null } },
        },
        {
            name: "a result whose summary is a number has none",
            frame: frame("tool_result", { request_id: "q1", data: { summary: 5, output: "text output" } }),
            action: { type: "tool.result", outcome: { ok: true, summary: null, output: "text output", storedResult: null } },
        },
        { name: "a result with neither data nor error", frame: frame("tool_result", { request_id: "q1", data: null }), action: null },
        {
            name: "usage of an operation becomes its receipt",
            frame: frame("operation_usage", { request_id: "q1", operation: "x", seconds: 2.5, status: "OK", technical_verification: "PASSED", ref: "rec://1" }),
            action: {
                type: "tool.receipt",
                requestId: "q1",
                receipt: { seconds: 2.5, jobId: null, nativeRunId: null, nativeStatus: "OK", ref: "rec://1", verification: "PASSED", errorCode: null },
            },
        },
        { name: "a receipt with seconds as text", frame: frame("operation_usage", { request_id: "q1", seconds: "2" }), action: null },
        {
            name: "a bare deliverable report takes every default",
            frame: frame("deliverable_report", { request_id: "q1", application: "", preview_views: { front: "/p/front.png" } }),
            action: {
                type: "tool.deliverable",
                requestId: "q1",
                deliverable: {
                    nativeProject: null,
                    execution: null,
                    technicalAcceptance: null,
                    verified: 0,
                    failed: [],
                    unverified: [],
                    warnings: [],
                    visualReview: { status: null, verdict: null, score: null, issues: [], reason: null },
                    previewSheet: null,
                    previewModel: null,
                    previewViews: { front: "/p/front.png" },
                    application: null,
                    source: null,
                    artistReview: "PENDING",
                },
            },
        },
        {
            name: "an inspection fills its defaults and is named by the event id",
            frame: frame(
                "visual_inspection",
                { verdict: "needs_revision", confidence: "certain", findings: [{ severity: "fatal" }], items: [{ item: "ref#2", ordinal: 2 }] },
                { id: "40" },
            ),
            action: {
                type: "inspection",
                eventId: 40,
                item: {
                    kind: "inspection",
                    id: "r1:inspection:40",
                    runId: "r1",
                    verdict: "needs_revision",
                    summary: "",
                    findings: [{ aspect: "other", observation: "", evidence: "", severity: "info", suggestion: "" }],
                    differences: [],
                    notObservable: [],
                    confidence: "low",
                    model: null,
                    task: "",
                    sources: [{ item: "ref#2", name: null, ordinal: 2, attachmentId: null, path: null }],
                    createdAt: AT,
                },
            },
        },
        {
            name: "an inspection without an event id is named by its time",
            frame: frame("visual_inspection", { verdict: "acceptable" }),
            action: { type: "inspection", item: expect.objectContaining({ id: `r1:inspection:${AT}` }) },
        },
        { name: "an inspection without a verdict", frame: frame("visual_inspection", { summary: "ok" }), action: null },
        {
            name: "a library question of an unknown kind asks for a model from the default libraries",
            frame: frame("assets_permission_required", { request_id: "a1", kind: "texture", providers: [] }),
            action: { type: "assets.question", requestId: "a1", query: "", assetKind: "model", providers: ["Poly Haven", "ambientCG", "Grab3D"] },
        },
        {
            name: "a resolved question",
            frame: frame("assets_permission_resolved", { request_id: "a1", decision: "build" }),
            action: { type: "assets.answered", requestId: "a1", decision: "build" },
        },
        { name: "a question resolved with an unknown decision", frame: frame("assets_permission_resolved", { request_id: "a1", decision: "maybe" }), action: null },
        {
            name: "candidates that fail the asset check are dropped, and a choice outside the list is none",
            frame: frame("asset_candidates", { query: "moss", candidates: [asset, { ...asset, id: "x" }], chosen: "x" }),
            action: { type: "assets.candidates", query: "moss", candidates: [mappedAsset], chosen: null },
        },
        {
            name: "a choice among the candidates is kept",
            frame: frame("asset_candidates", { candidates: [asset], chosen: "moss-01" }),
            action: { type: "assets.candidates", query: "", candidates: [mappedAsset], chosen: "moss-01" },
        },
        {
            name: "a used asset with empty texts",
            frame: frame("asset_used", { asset, application: "", directory: "" }),
            action: { type: "assets.used", asset: mappedAsset, application: null, directory: null },
        },
        { name: "a used asset that fails the check", frame: frame("asset_used", { asset: { ...asset, kind: "sound" } }), action: null },
        {
            name: "a plan reads unknown task statuses as pending",
            frame: frame("task_list", { tasks: [{ id: "t1", title: "Look", status: "later" }, { id: "t2", title: "Do", status: "completed", result: "ok" }] }),
            action: {
                type: "plan",
                tasks: [
                    { id: "t1", title: "Look", status: "pending", result: null },
                    { id: "t2", title: "Do", status: "completed", result: "ok" },
                ],
            },
        },
        { name: "a plan with an empty task id", frame: frame("task_list", { tasks: [{ id: "", title: "x" }] }), action: null },
        {
            name: "an outcome keeps its reset time only when it has one",
            frame: frame("run_outcome", { outcome: "usage_limit", reason: "Week used", resets_at: "", tasks: { unfinished: [{ id: "t", title: "Rest" }] } }),
            action: {
                type: "run.outcome",
                outcome: "usage_limit",
                reason: "Week used",
                unfinished: [{ id: "t", title: "Rest", status: "pending", result: null }],
            },
        },
        { name: "an unknown outcome", frame: frame("run_outcome", { outcome: "stopped" }), action: null },
        { name: "a null outcome", frame: frame("run_outcome", { outcome: null }), action: null },
        {
            name: "usage counts default to 0",
            frame: frame("run_usage", { model_calls: 2 }),
            action: { type: "run.usage", usage: { modelCalls: 2, inputTokens: 0, outputTokens: 0, toolCalls: 0 } },
        },
        {
            name: "a run error without text has the general message",
            frame: frame("run_error", { message: null }),
            action: { type: "run.error", message: "t:qo.session.runFailed" },
        },
        { name: "a finished run", frame: frame("run_finished", { status: "interrupted" }), action: { type: "run.finished", status: "interrupted" } },
        { name: "a run finished in an unknown state", frame: frame("run_finished", { status: "done" }), action: null },
    ];

    it.each(rows)("$name", ({ frame: input, action }) => {
        const made = frameToAction(input, AT, translate);
        if (action === null) expect(made).toBeNull();
        else expect(made).toMatchObject(action);
    });

    it("an action from a frame without an event id carries none", () => {
        expect(frameToAction(frame("run_started", {}, { id: "abc" }), AT, translate)).not.toHaveProperty("eventId");
    });
});

describe("library asset check", () => {
    it.each<[string, Record<string, unknown>, Record<string, unknown> | null]>([
        ["a web link in capitals is kept", { source_url: "HTTPS://example.org/a" }, { sourceUrl: "HTTPS://example.org/a" }],
        ["a script link is dropped", { source_url: "javascript:alert(1)" }, { sourceUrl: null }],
        ["a relative link is dropped", { source_url: "/assets/moss" }, { sourceUrl: null }],
        ["an unknown origin reads as none", { origin: "stolen" }, { origin: null }],
        ["a known origin", { origin: "ai_assisted" }, { origin: "ai_assisted" }],
        ["an empty author reads as none", { author: "" }, { author: null }],
        ["sizes and counts", { size_m: [1, 2, 0.5], polygons: 0, download_bytes: 10, has_preview: true }, { sizeM: [1, 2, 0.5], polygons: 0, downloadBytes: 10, hasPreview: true }],
        ["an id of two characters", { id: "ab" }, null],
        ["an id of 201 characters", { id: "a".repeat(201) }, null],
        ["a negative polygon count", { polygons: -1 }, null],
        ["a size of two numbers", { size_m: [1, 2] }, null],
        ["an empty licence", { licence: "" }, null],
        ["a preview flag given as text", { has_preview: "yes" }, null],
    ])("%s", (_, over, expected) => {
        const checked = libraryAsset({ ...asset, ...over });
        if (expected === null) expect(checked).toBeNull();
        else expect(checked).toEqual({ ...mappedAsset, ...expected });
    });
});
