import { describe, expect, it } from "vitest";

import type { SseFrame } from "@/bindings/commands";
import type { HistoryEntry, RunOutcome } from "@/features/api/schemas";
import { frameToAction } from "@/features/runs/frames";
import { rebuildTimeline } from "@/features/runs/history";
import { applyAction, emptyTimeline, finishedSteps, newToolItem, resultReferences } from "@/features/runs/timeline";
import type { RunAction, SessionTimeline, ToolItem } from "@/features/runs/types";

const translate = (key: string) => `t:${key}`;
const AT = "2026-05-01T10:00:00Z";
const LATER = "2026-05-01T10:05:00Z";

// Freezing every timeline a test sees makes any mutation by the reducer throw.
function deepFreeze<T>(value: T): T {
    if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
        Object.freeze(value);
        for (const inner of Object.values(value)) deepFreeze(inner);
    }
    return value;
}

// An action whose run and time default to r1 and AT.
type Step = RunAction extends infer A ? (A extends RunAction ? Omit<A, "runId" | "at"> & { runId?: string; at?: string } : never) : never;
const act = (step: Step): RunAction => ({ runId: "r1", at: AT, ...step }) as RunAction;

function fold(steps: Step[], start: SessionTimeline = emptyTimeline("s1")): SessionTimeline {
    return steps.reduce((timeline, step) => deepFreeze(applyAction(timeline, act(step), translate)), deepFreeze(start));
}

const started: Step = { type: "run.started", userText: "Make a rock" };
const tool = (id: string, runId = "r1"): Step => ({ type: "tool.requested", runId, item: newToolItem({ id, runId, operation: "houdini.rock", createdAt: AT }) });
const delta = (text: string, eventId?: number): Step => ({ type: "message.delta", delta: text, ...(eventId === undefined ? {} : { eventId }) });
const toolOf = (timeline: SessionTimeline, id: string) => timeline.items.find((item) => item.kind === "tool" && item.id === id) as ToolItem;

function frame(event: string, data: unknown, id: string | null): SseFrame {
    return { id, event, data: JSON.stringify({ version: 1, run_id: "r1", data }) };
}

describe("cursor", () => {
    it("applies event ids 5, 6, 6, 4, 7 as 5, 6 and 7", () => {
        const timeline = fold([started, delta("5", 5), delta("6", 6), delta("x", 6), delta("y", 4), delta("7", 7)]);
        expect(timeline.items.map((item) => (item.kind === "assistant" ? item.text : item.kind))).toEqual(["user", "567"]);
        expect(timeline.cursors).toEqual({ r1: 7 });
    });

    it("keeps one cursor per run", () => {
        const timeline = fold([delta("a", 9), { ...delta("b", 3), runId: "r2" }, delta("c", 3)]);
        expect(timeline.cursors).toEqual({ r1: 9, r2: 3 });
        expect(timeline.items.map((item) => item.kind === "assistant" && item.text)).toEqual(["a", "b"]);
    });

    it.each(["abc", "1234567890123456"])("a frame with id %j has no event id and applies every time", (id) => {
        const action = frameToAction(frame("assistant_delta", { text: "hi " }, id), AT, translate) as RunAction;
        const timeline = fold([started, action, action]);
        expect(timeline.items[1]).toMatchObject({ kind: "assistant", text: "hi hi " });
        expect(timeline.cursors).toEqual({});
    });

    it("a dropped action gives back the same timeline", () => {
        const before = fold([delta("a", 4)]);
        expect(applyAction(before, act(delta("again", 4)), translate)).toBe(before);
    });
});

describe("messages", () => {
    it("two deltas, a step and a delta give two assistant items, the first closed", () => {
        const timeline = fold([started, delta("Look"), delta("ing"), tool("q1"), delta("Done")]);
        expect(timeline.items.map((item) => [item.id, item.kind === "assistant" ? [item.text, item.streaming] : item.kind])).toEqual([
            ["r1:user", "user"],
            ["r1:assistant:0", ["Looking", false]],
            ["q1", "tool"],
            ["r1:assistant:1", ["Done", true]],
        ]);
    });

    it("a run started twice keeps one user item; attachments are kept only when there are some", () => {
        const attachment = { id: "a1", name: "ref.png", kind: "image", mediaType: "image/png", bytes: 3, sha256: "h", ordinal: 0, meta: {} } as const;
        const timeline = fold([
            { type: "run.started", userText: "first", attachments: [attachment] },
            { type: "run.started", userText: "second" },
            { type: "run.started", runId: "r2", userText: "other", attachments: [] },
            { type: "run.started", runId: "r3" },
        ]);
        expect(timeline.items).toEqual([
            { kind: "user", id: "r1:user", runId: "r1", text: "first", createdAt: AT, attachments: [attachment] },
            { kind: "user", id: "r2:user", runId: "r2", text: "other", createdAt: AT },
        ]);
        expect(timeline).toMatchObject({ activeRunId: "r3", runState: "running" });
    });

    it.each<[string, Step[], string[]]>([
        ["adds the history text when the run has no assistant item", [{ type: "message.final", text: "Final" }], ["Final"]],
        ["adds nothing for an empty text", [{ type: "message.final", text: "" }], []],
        ["keeps the streamed text over the history text", [delta("Streamed"), tool("q1"), { type: "message.final", text: "Final" }], ["Streamed"]],
    ])("message.final %s", (_, steps, texts) => {
        const items = fold(steps).items.filter((item) => item.kind === "assistant");
        expect(items.map((item) => item.kind === "assistant" && item.text)).toEqual(texts);
        expect(items.every((item) => item.kind === "assistant" && !item.streaming)).toBe(true);
    });
});

describe("steps", () => {
    it("progress before the step is requested is ignored; a result before it creates the step", () => {
        const early = fold([{ type: "tool.progress", requestId: "q1", fraction: 0.5, message: "x", phase: "running" }]);
        expect(early.items).toEqual([]);
        const made = fold([{ type: "tool.result", requestId: "q9", outcome: { ok: false, code: "boom", message: "Broke" }, at: LATER }]);
        expect(made.items).toEqual([
            expect.objectContaining({ id: "q9", operation: "operation", application: null, status: "failed", summary: "Broke", errorCode: "boom", finishedAt: LATER }),
        ]);
    });

    it("approval marks the step as changing the scene, later progress keeps that, and a finished step ignores progress", () => {
        const progress = (phase: "running" | "awaiting_approval", fraction: number): Step => ({
            type: "tool.progress",
            requestId: "q1",
            fraction,
            message: `${phase} ${fraction}`,
            phase,
        });
        const waiting = fold([tool("q1"), progress("awaiting_approval", 0)]);
        expect(toolOf(waiting, "q1")).toMatchObject({ status: "awaiting_approval", mutatesScene: true });
        const running = fold([progress("running", 0.5)], waiting);
        expect(toolOf(running, "q1")).toMatchObject({ status: "running", mutatesScene: true, progress: 0.5, message: "running 0.5" });
        const done = fold([{ type: "tool.result", requestId: "q1", outcome: { ok: true, summary: "Ok", output: null, storedResult: null } }], running);
        expect(fold([progress("running", 0.7)], done)).toBe(done);
        expect(toolOf(done, "q1")).toMatchObject({ status: "succeeded", progress: 1, message: null });
    });

    it.each([
        ["approval_denied", "denied"],
        ["denied", "denied"], // the helper's result status, as the service may pass it on
        ["outcome_unknown", "uncertain"],
        ["timeout", "uncertain"],
        ["device_disconnected", "uncertain"],
        ["executor_failed", "uncertain"],
        ["reconciliation_required", "uncertain"],
        ["cancelled", "cancelled"],
        ["script_error", "failed"],
    ])("a failure with code %s leaves the step %s", (code, status) => {
        const timeline = fold([tool("q1"), { type: "tool.result", requestId: "q1", outcome: { ok: false, code, message: "m" } }]);
        expect(toolOf(timeline, "q1").status).toBe(status);
    });

    it("a step approved in this window runs until its next event says otherwise", () => {
        const approved: Step = { type: "tool.approved", requestId: "q1" };
        const waiting = fold([tool("q1"), { type: "tool.progress", requestId: "q1", fraction: 0, message: "Waiting for approval", phase: "awaiting_approval" }]);
        const running = fold([approved], waiting);
        expect(toolOf(running, "q1")).toMatchObject({ status: "running", message: null, mutatesScene: true });
        // The next event decides: the service may still ask, or the result may come.
        const askedAgain = fold([{ type: "tool.progress", requestId: "q1", fraction: 0, message: "Waiting", phase: "awaiting_approval" }], running);
        expect(toolOf(askedAgain, "q1").status).toBe("awaiting_approval");
        const done = fold([{ type: "tool.result", requestId: "q1", outcome: { ok: true, summary: "Ok", output: null, storedResult: null } }], running);
        expect(toolOf(done, "q1").status).toBe("succeeded");
        // Only a step that waits is changed: a finished or unknown one gives back the same timeline.
        expect(fold([approved], done)).toBe(done);
        expect(fold([{ type: "tool.approved", requestId: "q9" }], waiting)).toBe(waiting);
    });

    it.each<[string, unknown, string, string | null]>([
        ["a FAILED output with an error text", { status: "FAILED", error: "Node missing" }, "failed", "Node missing"],
        ["an UNAVAILABLE output without one keeps the result's summary", { status: "UNAVAILABLE" }, "failed", "From result"],
        ["a CANCELLED output", { status: "CANCELLED", error: "Stopped" }, "cancelled", "Stopped"],
        ["any other output status", { status: "OK", error: "not read" }, "succeeded", "From result"],
        ["an output that is a list", ["FAILED"], "succeeded", "From result"],
    ])("a successful result with %s", (_, output, status, summary) => {
        const result: Step = {
            type: "tool.result",
            requestId: "q1",
            outcome: { ok: true, summary: "From result", output: output as never, storedResult: { ref: "res", sha256: null, bytes: null } },
        };
        expect(toolOf(fold([tool("q1"), result]), "q1")).toMatchObject({ status, summary, output, storedResult: { ref: "res" } });
    });

    it("receipts and deliverables attach to a known step only", () => {
        const receipt = { seconds: 1, jobId: null, nativeRunId: null, nativeStatus: null, ref: "rec", verification: null, errorCode: null };
        const before = fold([tool("q1")]);
        expect(fold([{ type: "tool.receipt", requestId: "nope", receipt }], before)).toBe(before);
        expect(toolOf(fold([{ type: "tool.receipt", requestId: "q1", receipt }], before), "q1").receipt).toEqual(receipt);
    });

    it("a step requested twice stays one item", () => {
        expect(fold([tool("q1"), tool("q1")]).items).toHaveLength(1);
    });
});

describe("end of a run", () => {
    const running = (id: string): Step => ({ type: "tool.progress", requestId: id, fraction: 0.3, message: "Working", phase: "running" });

    it.each([
        ["cancelled", "cancelled", "t:qo.session.stoppedEarly"],
        ["failed", "uncertain", "t:qo.session.noResult"],
        ["interrupted", "uncertain", "t:qo.session.noResult"],
    ] as const)("a run that ends %s leaves its running step %s", (status, toolStatus, summary) => {
        const timeline = fold([started, tool("q1"), running("q1"), { type: "run.finished", status, at: LATER }]);
        expect(toolOf(timeline, "q1")).toMatchObject({ status: toolStatus, summary, finishedAt: LATER });
        expect(timeline).toMatchObject({ activeRunId: null, runState: status, stream: null });
    });

    it("closes only the run's own open items and keeps a summary already given", () => {
        const timeline = fold([
            started,
            delta("Working"),
            { type: "assets.question", requestId: "a1", query: "moss", assetKind: "material", providers: ["P"] },
            tool("q1"),
            { type: "tool.result", requestId: "q1", outcome: { ok: true, summary: "Done", output: null, storedResult: null } },
            tool("q2"),
            { type: "tool.result", requestId: "q2", outcome: { ok: false, code: "x", message: "Broke" } },
            tool("q3"),
            { type: "tool.progress", requestId: "q3", fraction: 0.1, message: "m", phase: "running" },
            { ...tool("o1", "r2") },
            { type: "run.finished", status: "failed" },
        ]);
        expect(timeline.items.map((item) => [item.id, "status" in item ? item.status : "streaming" in item ? item.streaming : "-"])).toEqual([
            ["r1:user", "-"],
            ["r1:assistant:0", false],
            ["r1:assets-question:a1", "ended"],
            ["q1", "succeeded"],
            ["q2", "failed"],
            ["q3", "uncertain"],
            ["o1", "queued"],
        ]);
    });

    it("the state of another active run is left alone; with no run active the state is taken", () => {
        const other = fold([started, { type: "run.started", runId: "r2" }, { type: "run.finished", status: "failed" }]);
        expect(other).toMatchObject({ activeRunId: "r2", runState: "running" });
        const idle = fold([{ type: "run.finished", runId: "old", status: "completed" }]);
        expect(idle).toMatchObject({ activeRunId: null, runState: "completed" });
    });

    it("the stream state follows only the active run", () => {
        const timeline = fold([started, { type: "stream.state", state: "reconnecting" }, { type: "stream.state", runId: "r0", state: "offline" }]);
        expect(timeline.stream).toBe("reconnecting");
    });

    it("an outcome is shown once per run and only when the run stopped early", () => {
        const outcome = (o: RunOutcome, reason: string, more: { runId?: string; resetsAt?: string } = {}): Step => ({
            type: "run.outcome",
            outcome: o,
            reason,
            unfinished: [],
            ...more,
        });
        const timeline = fold([
            outcome("completed", "a"),
            outcome("partial", "first"),
            outcome("blocked", "second"),
            outcome("usage_limit", "c", { runId: "r2", resetsAt: LATER }),
        ]);
        expect(timeline.items).toEqual([
            { kind: "outcome", id: "r1:outcome", runId: "r1", outcome: "partial", reason: "first", unfinished: [], createdAt: AT },
            { kind: "outcome", id: "r2:outcome", runId: "r2", outcome: "usage_limit", reason: "c", resetsAt: LATER, unfinished: [], createdAt: AT },
        ]);
    });
});

describe("plans, notices and usage", () => {
    it("replaces the run's plan, numbers notices by position and replaces usage", () => {
        const task = (status: "pending" | "completed") => [{ id: "t1", title: "Look", status, result: null }];
        const timeline = fold([
            { type: "plan", tasks: task("pending") },
            { type: "notice", tone: "info", text: "Resumed" },
            { type: "plan", tasks: task("completed") },
            { type: "run.error", message: "Broke" },
            { type: "run.usage", usage: { modelCalls: 1, inputTokens: 2, outputTokens: 3, toolCalls: 4 } },
            { type: "run.usage", usage: { modelCalls: 5, inputTokens: 6, outputTokens: 7, toolCalls: 8 } },
        ]);
        expect(timeline.items).toEqual([
            { kind: "plan", id: "r1:plan", runId: "r1", tasks: task("completed"), createdAt: AT },
            { kind: "notice", id: "r1:notice:1", runId: "r1", tone: "info", text: "Resumed", createdAt: AT },
            { kind: "notice", id: "r1:notice:2", runId: "r1", tone: "error", text: "Broke", createdAt: AT },
        ]);
        expect(timeline.usage).toEqual({ modelCalls: 5, inputTokens: 6, outputTokens: 7, toolCalls: 8 });
    });
});

describe("library questions and assets", () => {
    const asset = (id: string) => ({
        id,
        provider: "p",
        providerName: "P",
        name: id,
        kind: "model" as const,
        licence: "CC0",
        origin: null,
        sourceUrl: null,
        author: null,
        polygons: null,
        downloadBytes: null,
        sizeM: null,
        hasPreview: false,
    });
    const question = (requestId: string): Step => ({ type: "assets.question", requestId, query: "rock", assetKind: "model", providers: ["P"] });
    const answered = (requestId: string, decision: "search" | "build" | "ended"): Step => ({ type: "assets.answered", requestId, decision });
    const statuses = (t: SessionTimeline) => t.items.flatMap((item) => (item.kind === "asset_question" ? [[item.requestId, item.status]] : []));

    it("a question stops the text, is added once and takes answers; ended replaces only waiting", () => {
        const asked = fold([delta("Let me check"), question("a1"), question("a1"), question("a2")]);
        expect(asked.items[0]).toMatchObject({ streaming: false });
        expect(statuses(asked)).toEqual([["a1", "waiting"], ["a2", "waiting"]]);
        const later = fold([answered("a1", "build"), answered("a1", "ended"), answered("a2", "ended")], asked);
        expect(statuses(later)).toEqual([["a1", "build"], ["a2", "ended"]]);
    });

    it("candidates settle waiting questions as search and add a numbered library item", () => {
        const timeline = fold([
            question("a1"),
            { type: "assets.candidates", query: "rock", candidates: [asset("aa1")], chosen: null },
            { type: "assets.candidates", query: "stone", candidates: [asset("bb1")], chosen: "bb1" },
        ]);
        expect(statuses(timeline)).toEqual([["a1", "search"]]);
        expect(timeline.items.slice(1).map((item) => item.id)).toEqual(["r1:library:0", "r1:library:1"]);
    });

    it("a used asset goes to the newest open library item that offered it, else to a new item", () => {
        const used = (id: string): Step => ({ type: "assets.used", asset: asset(id), application: "maya", directory: null });
        const library = (t: SessionTimeline) =>
            t.items.map((item) => item.kind === "library_assets" && [item.id, item.query, item.chosen, item.used?.asset.id ?? null]);
        const offered = fold([
            { type: "assets.candidates", query: "one", candidates: [asset("aa1"), asset("bb1")], chosen: null },
            { type: "assets.candidates", query: "two", candidates: [asset("aa1")], chosen: null },
        ]);
        expect(library(fold([used("aa1")], offered))).toEqual([
            ["r1:library:0", "one", null, null],
            ["r1:library:1", "two", "aa1", "aa1"],
        ]);
        expect(library(fold([used("aa1"), used("aa1"), used("zz9")], offered))).toEqual([
            ["r1:library:0", "one", "aa1", "aa1"],
            ["r1:library:1", "two", "aa1", "aa1"],
            ["r1:library:2", "", "zz9", "zz9"],
        ]);
    });
});

describe("inspector views", () => {
    const withRefs = (id: string, receiptRef: string | null, storedRef: string | null): Step[] => [
        tool(id),
        {
            type: "tool.result",
            requestId: id,
            outcome: { ok: true, summary: null, output: null, storedResult: storedRef === null ? null : { ref: storedRef, sha256: null, bytes: null } },
        },
        {
            type: "tool.receipt",
            requestId: id,
            receipt: { seconds: null, jobId: null, nativeRunId: null, nativeStatus: null, ref: receiptRef, verification: null, errorCode: null },
        },
    ];

    it("finished steps come newest first without the active ones", () => {
        const timeline = fold([...withRefs("q1", null, null), tool("q2"), ...withRefs("q3", null, null)]);
        expect(finishedSteps(timeline).map((step) => step.id)).toEqual(["q3", "q1"]);
    });

    it("result references: receipt before stored result, each reference once, first occurrence wins", () => {
        const timeline = fold([...withRefs("q1", "rec-1", "res-1"), ...withRefs("q2", "res-1", "res-2"), ...withRefs("q3", null, "rec-1")]);
        expect(resultReferences(timeline)).toEqual([
            { ref: "rec-1", operation: "houdini.rock", requestId: "q1" },
            { ref: "res-1", operation: "houdini.rock", requestId: "q1" },
            { ref: "res-2", operation: "houdini.rock", requestId: "q2" },
        ]);
    });
});

describe("rebuilding from history", () => {
    const entry = (n: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
        runId: `r${n}`,
        status: "completed",
        outcome: null,
        userMessage: `ask ${n}`,
        assistantMessage: `answer ${n}`,
        attachments: [],
        ...over,
    });
    const replayOf = (runId: string, text: string, at: string): SseFrame[] => [
        { id: "1", event: "run_started", data: JSON.stringify({ version: 1, run_id: runId, data: {}, at }) },
        { id: "2", event: "assistant_delta", data: JSON.stringify({ version: 1, run_id: runId, data: { text }, at }) },
        { id: "3", event: "run_finished", data: JSON.stringify({ version: 1, run_id: runId, data: { status: "completed" }, at }) },
    ];

    it("a session of 15 runs replays only the last 12; the first 3 show their history texts", () => {
        const entries = Array.from({ length: 15 }, (_, i) => entry(i + 1));
        const replays = entries.slice(3).map((e) => replayOf(e.runId, `streamed ${e.runId}`, "2026-04-01T00:00:00Z"));
        const timeline = rebuildTimeline("s1", entries, replays, LATER, translate);
        const texts = timeline.items.filter((item) => item.kind === "assistant").map((item) => item.kind === "assistant" && item.text);
        expect(texts).toEqual([
            "answer 1",
            "answer 2",
            "answer 3",
            ...entries.slice(3).map((e) => `streamed ${e.runId}`),
        ]);
        expect(timeline.items[0]).toMatchObject({ kind: "user", text: "ask 1", createdAt: LATER });
        expect(timeline.items[6]).toMatchObject({ kind: "user", id: "r4:user", createdAt: "2026-04-01T00:00:00Z" });
        expect(timeline).toMatchObject({ activeRunId: null, runState: "completed" });
        expect(timeline.cursors).toMatchObject({ r4: 3, r15: 3 });
    });

    it("a failed replay keeps the history texts; an outcome is added; a running run stays active", () => {
        const entries = [
            entry(1, { status: "failed", outcome: "partial", userMessage: null, assistantMessage: null }),
            entry(2, { status: "running", assistantMessage: null }),
        ];
        const timeline = rebuildTimeline("s1", entries, [[], []], LATER, translate);
        expect(timeline.items.map((item) => [item.id, item.kind === "user" ? item.text : item.kind])).toEqual([
            ["r1:user", ""],
            ["r1:outcome", "outcome"],
            ["r2:user", "ask 2"],
        ]);
        expect(timeline).toMatchObject({ activeRunId: "r2", runState: "running" });
    });

    it("a replayed run that never reported its end is closed with its history status", () => {
        const frames = replayOf("r1", "partial text", AT).slice(0, 2);
        const timeline = rebuildTimeline("s1", [entry(1, { status: "cancelled" })], [frames], LATER, translate);
        expect(timeline).toMatchObject({ activeRunId: null, runState: "cancelled" });
        expect(timeline.items[1]).toMatchObject({ kind: "assistant", text: "partial text", streaming: false });
    });
});
