import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { logger } from "@/bindings/logger";
import { QuorvelApiError, REFUSED_TEXT } from "@/features/api/errors";
import { RunStreams } from "@/features/runs/run-streams";
import type { RunAction, SessionTimeline } from "@/features/runs/types";

import { apiError, fakeApi, fakeChannel, fakeStreams, runAnswer, settle, type FakeStream } from "./runs-fakes";

const NOW = "2026-05-01T10:00:00.000Z";
const translate = (key: string) => `t:${key}`;

function setup(routes: Record<string, unknown> = {}) {
    const native = fakeStreams();
    const web = fakeApi({ "POST /v1/sessions/s1/messages": runAnswer("r1"), "GET /v1/runs/r1": runAnswer("r1"), ...routes });
    let n = 0;
    const runs = new RunStreams(native.commands, web.api, {
        makeChannel: fakeChannel,
        newStreamId: () => `st${++n}`,
        now: () => NOW,
        translate,
    });
    const seen: { sessionId: string; action: RunAction; timeline: SessionTimeline }[] = [];
    runs.subscribe((sessionId, action, timeline) => seen.push({ sessionId, action, timeline }));
    const timeline = () => runs.store.held("s1");
    const states = () => seen.filter((s) => s.action.type === "stream.state").map((s) => s.timeline.stream);
    return { native, web, runs, seen, timeline, states };
}

// Starts a run in session s1 and lets the follower open its first stream.
async function started(routes: Record<string, unknown> = {}) {
    const context = setup(routes);
    await context.runs.sendMessage("s1", "Make a rock");
    await settle();
    return context;
}

beforeEach(() => {
    vi.useFakeTimers();
});
afterEach(() => {
    vi.useRealTimers();
});

describe("following a run", () => {
    it("reopens an ended stream after 1 s from the last event id", async () => {
        const { native, web, timeline, states } = await started();
        const first = native.last();
        expect(first).toMatchObject({ runId: "r1", lastEventId: null, streamId: "st1" });
        first.send("assistant_delta", { text: "Hel" }, "1");
        first.send("assistant_delta", { text: "lo" }, "2");
        await first.end("idle");
        expect(web.calls.at(-1)).toMatchObject({ method: "GET", path: "/v1/runs/r1" });
        expect(timeline()?.stream).toBe("reconnecting");

        await vi.advanceTimersByTimeAsync(999);
        expect(native.streams).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(1);
        expect(native.streams).toHaveLength(2);
        expect(native.last()).toMatchObject({ lastEventId: "2", streamId: "st2" });
        expect(states()).toEqual(["reconnecting", "live"]);
        expect(timeline()?.items[1]).toMatchObject({ text: "Hello" });
    });

    it("shows reconnecting after the first and second failures and offline from the third, waiting 2, 5, then 10 s", async () => {
        const warn = vi.spyOn(logger, "warn");
        const { native, timeline } = await started();
        const waits: [string | null | undefined, number][] = [];
        for (let failure = 1; failure <= 4; failure += 1) {
            await native.last().fail({ kind: failure === 2 ? "http" : "network", status: failure === 2 ? 500 : null });
            const count = native.streams.length;
            const state = timeline()?.stream;
            let waited = 0;
            while (native.streams.length === count) {
                await vi.advanceTimersByTimeAsync(500);
                waited += 500;
            }
            waits.push([state, waited]);
        }
        expect(waits).toEqual([
            ["reconnecting", 2_000],
            ["reconnecting", 5_000],
            ["offline", 10_000],
            ["offline", 10_000],
        ]);
        expect(warn).toHaveBeenCalledWith("Run event stream failed; retrying", { kind: "network" });
        expect(warn).toHaveBeenCalledWith("Run event stream failed; retrying", { kind: "http" });

        // A frame clears the count: the next failure waits 2 s again.
        native.last().send("assistant_delta", { text: "x" }, "1");
        await native.last().fail({ kind: "network" });
        expect(timeline()?.stream).toBe("reconnecting");
        await vi.advanceTimersByTimeAsync(2_000);
        expect(timeline()?.stream).toBe("live");
    });

    it("counts a failure that is not an API error as internal", async () => {
        const warn = vi.spyOn(logger, "warn");
        const { native, web } = await started();
        web.routes["GET /v1/runs/r1"] = new Error("boom");
        await native.last().end();
        expect(warn).toHaveBeenCalledWith("Run event stream failed; retrying", { kind: "internal" });
    });

    it.each(["session_expired", "unauthorized"] as const)("stops as offline on a %s failure", async (kind) => {
        const { native, runs, timeline } = await started();
        await native.last().fail({ kind });
        expect(timeline()?.stream).toBe("offline");
        expect(runs.followers.isFollowing("r1")).toBe(false);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(native.streams).toHaveLength(1);
    });

    it.each([
        ["an unknown run", (stream: FakeStream) => stream.fail({ kind: "not_found", message: "Run not found" }), "Run not found"],
        ["a rejected run id", (stream: FakeStream) => stream.fail({ kind: "validation", message: "run_id is not valid" }), "run_id is not valid"],
        ["a refused call", (stream: FakeStream) => stream.refuse("unknown command"), "unknown command"],
        ["a refusal without text", (stream: FakeStream) => stream.refuse(""), REFUSED_TEXT],
    ])("shows %s as the run's failure and stops running", async (_name, failStream, message) => {
        const { native, runs, timeline } = await started();
        await failStream(native.last());
        expect(timeline()?.activeRunId).toBeNull();
        expect(timeline()?.runState).toBe("failed");
        expect(timeline()?.items.at(-1)).toMatchObject({ kind: "notice", tone: "error", text: message });
        expect(runs.followers.isFollowing("r1")).toBe(false);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(native.streams).toHaveLength(1);
    });

    it("stops when a frame ends the run, without asking for the run", async () => {
        const { native, web, runs, timeline } = await started();
        native.last().send("run_finished", { status: "completed" }, "4");
        await native.last().end();
        expect(timeline()).toMatchObject({ activeRunId: null, runState: "completed" });
        expect(web.calls.map((c) => c.path)).toEqual(["/v1/sessions/s1/messages"]);
        expect(runs.followers.isFollowing("r1")).toBe(false);
    });

    it("collects the last events of a run that ended while its stream was down, then closes it", async () => {
        const { native, web, seen, timeline } = await started();
        native.last().send("tool_requested", { request_id: "q1", operation: "houdini.rock" }, "3");
        web.routes["GET /v1/runs/r1"] = runAnswer("r1", "failed");
        await native.last().end("interrupted");
        // The extra stream opens at once, from the cursor.
        expect(native.streams).toHaveLength(2);
        expect(native.last().lastEventId).toBe("3");
        native.last().send("assistant_delta", { text: "late" }, "4");
        await native.last().end();
        expect(seen.at(-1)?.action).toEqual({ type: "run.finished", runId: "r1", at: NOW, status: "failed" });
        expect(timeline()).toMatchObject({ activeRunId: null, runState: "failed" });
        expect(timeline()?.items.map((i) => [i.id, "status" in i ? i.status : "text" in i ? i.text : ""])).toEqual([
            ["r1:user", "Make a rock"],
            ["q1", "uncertain"],
            ["r1:assistant:0", "late"],
        ]);
        await vi.advanceTimersByTimeAsync(30_000);
        expect(native.streams).toHaveLength(2);
    });

    it("ignores frames of a stream that ended or was replaced", async () => {
        const { native, timeline } = await started();
        const first = native.last();
        await first.end();
        first.send("assistant_delta", { text: "stale" }, "1");
        await vi.advanceTimersByTimeAsync(1_000);
        first.send("assistant_delta", { text: "stale" }, "2");
        native.last().send("assistant_delta", { text: "fresh" }, "1");
        expect(timeline()?.items.flatMap((i) => (i.kind === "assistant" ? [i.text] : []))).toEqual(["fresh"]);
    });

    it("follows a run once however often it is asked", async () => {
        const { native, runs } = await started();
        void runs.followers.follow("s1", "r1");
        void runs.followers.follow("s1", "r1");
        await settle();
        expect(native.streams).toHaveLength(1);
    });
});

describe("stopping", () => {
    it("stop-all cancels the current streams, forgets every timeline and applies nothing later", async () => {
        const { native, web, runs, seen } = await started({
            "POST /v1/sessions/s2/messages": runAnswer("r2", "running", "s2"),
            "GET /v1/runs/r2": runAnswer("r2"),
        });
        await runs.sendMessage("s2", "Other");
        await settle();
        const [first, second] = native.streams;
        const before = seen.length;
        runs.stopAll();
        expect(native.cancelled.sort()).toEqual([first.streamId, second.streamId].sort());
        expect(runs.store.held("s1")).toBeUndefined();
        expect(runs.store.held("s2")).toBeUndefined();
        first.send("assistant_delta", { text: "late" }, "1");
        await first.end("cancelled");
        await second.fail({ kind: "network" });
        await vi.advanceTimersByTimeAsync(60_000);
        expect(seen).toHaveLength(before);
        expect(native.streams).toHaveLength(2);
        expect(web.calls.filter((c) => c.method === "GET")).toEqual([]);
    });

    it("stop-session leaves other sessions followed", async () => {
        const { native, runs } = await started({
            "POST /v1/sessions/s2/messages": runAnswer("r2", "running", "s2"),
            "GET /v1/runs/r2": runAnswer("r2"),
        });
        await runs.sendMessage("s2", "Other");
        await settle();
        runs.stopSession("s1");
        expect(native.cancelled).toEqual(["st1"]);
        expect(runs.followers.isFollowing("r1")).toBe(false);
        expect(runs.followers.isFollowing("r2")).toBe(true);
        expect(runs.store.held("s2")?.activeRunId).toBe("r2");
    });
});

describe("releasing a left session's timeline", () => {
    it("forgets a finished session's timeline, and keeps one whose run is still followed until it is let go again", async () => {
        const { native, runs } = await started({
            "POST /v1/sessions/s2/messages": runAnswer("r2", "running", "s2"),
            "GET /v1/runs/r2": runAnswer("r2"),
        });
        native.last().send("run_finished", { status: "completed" }, "1");
        await native.last().end();
        await runs.sendMessage("s2", "Other");
        await settle();

        runs.releaseTimeline("s1");
        runs.releaseTimeline("s2");
        expect(runs.store.held("s1")).toBeUndefined();
        // Still streaming: its events keep arriving and are kept, the stream is not cancelled.
        native.last().send("assistant_delta", { text: "still here" }, "1");
        expect(runs.store.held("s2")?.items.flatMap((i) => (i.kind === "assistant" ? [i.text] : []))).toEqual(["still here"]);
        expect(native.cancelled).toEqual([]);

        native.last().send("run_finished", { status: "completed" }, "2");
        await native.last().end();
        runs.releaseTimeline("s2");
        expect(runs.store.held("s2")).toBeUndefined();
    });
});

describe("opening a session", () => {
    const history = (...entries: [string, string][]) =>
        entries.map(([runId, status]) => ({ run_id: runId, status, outcome: null, user_message: `ask ${runId}`, assistant_message: `answer ${runId}` }));

    it("replays finished runs from their start, follows the running one and answers a copy", async () => {
        const { native, web, runs } = setup({
            "GET /v1/sessions/s%2F1/history?limit=100": history(["r1", "completed"], ["r2", "running"]),
            "GET /v1/runs/r2": runAnswer("r2"),
        });
        const loading = runs.getTimeline("s/1");
        await settle();
        expect(native.streams.map((s) => [s.runId, s.lastEventId])).toEqual([["r1", null]]);
        native.streams[0].send("assistant_delta", { text: "streamed r1" }, "7");
        native.streams[0].send("run_finished", { status: "completed" }, "8");
        await native.streams[0].end();
        const timeline = await loading;
        await settle();
        expect(timeline.items.map((i) => (i.kind === "assistant" || i.kind === "user" ? i.text : i.kind))).toEqual([
            "ask r1",
            "streamed r1",
            "ask r2",
            // No "answer r2": the running run's reply comes from its stream, which starts from its first event.
        ]);
        expect(timeline).toMatchObject({ activeRunId: "r2", cursors: { r1: 8 } });
        // The running run is followed from its start.
        expect(native.streams.map((s) => [s.runId, s.lastEventId])).toEqual([
            ["r1", null],
            ["r2", null],
        ]);
        expect(web.calls[0].path).toBe("/v1/sessions/s%2F1/history?limit=100");
        timeline.items.length = 0;
        expect(runs.store.held("s/1")?.items).toHaveLength(3);
    });

    it("a failed replay leaves the run with its history texts", async () => {
        const warn = vi.spyOn(logger, "warn");
        const { native, runs } = setup({ "GET /v1/sessions/s1/history?limit=100": history(["r1", "completed"]) });
        const loading = runs.getTimeline("s1");
        await settle();
        await native.streams[0].fail({ kind: "network", message: "offline" });
        const timeline = await loading;
        expect(timeline.items.map((i) => (i.kind === "assistant" || i.kind === "user" ? i.text : i.kind))).toEqual(["ask r1", "answer r1"]);
        expect(warn).toHaveBeenCalledWith("Could not replay run events", { runId: "r1", error: expect.stringContaining("offline") });
    });

    it("keeps the timeline a follower is building rather than the history", async () => {
        const { native, runs } = await started({ "GET /v1/sessions/s1/history?limit=100": history(["r1", "running"]) });
        native.last().send("assistant_delta", { text: "live text" }, "5");
        const timeline = await runs.getTimeline("s1");
        expect(timeline.items.map((i) => (i.kind === "assistant" || i.kind === "user" ? i.text : i.kind))).toEqual(["Make a rock", "live text"]);
        expect(native.streams).toHaveLength(1);
    });

    it("keeps the earlier runs when a message was sent before the history loaded", async () => {
        const { native, runs } = await started({ "GET /v1/sessions/s1/history?limit=100": history(["r0", "completed"], ["r1", "running"]) });
        native.last().send("assistant_delta", { text: "live text" }, "5");
        const loading = runs.getTimeline("s1");
        await settle();
        // The finished earlier run is replayed; its stream ends without events.
        await native.streams.find((s) => s.runId === "r0")?.end();
        const timeline = await loading;
        expect(timeline.items.map((i) => (i.kind === "assistant" || i.kind === "user" ? i.text : i.kind))).toEqual([
            "ask r0",
            "answer r0",
            "Make a rock",
            "live text",
        ]);
        expect(timeline.activeRunId).toBe("r1");
        expect(runs.store.held("s1")?.items).toHaveLength(4);
    });

    it("a history of the wrong shape is a contract error", async () => {
        const { runs } = setup({ "GET /v1/sessions/s1/history?limit=100": [{ run_id: "" }] });
        await expect(runs.getTimeline("s1")).rejects.toThrow(/unexpected session history/);
    });
});

describe("cancelling and answering", () => {
    it("cancelling without an active run sends nothing; with one, a stopped answer ends the run", async () => {
        const idle = setup();
        await idle.runs.cancelRun("s1");
        expect(idle.web.calls).toEqual([]);

        const { web, runs, timeline } = await started({ "POST /v1/runs/r1/cancel": runAnswer("r1", "cancelled") });
        await runs.cancelRun("s1");
        expect(web.calls.at(-1)).toEqual({ method: "POST", path: "/v1/runs/r1/cancel", body: null });
        expect(timeline()).toMatchObject({ activeRunId: null, runState: "cancelled" });
    });

    it("a cancel answered with a still running run changes nothing", async () => {
        const { runs, timeline } = await started({ "POST /v1/runs/r1/cancel": runAnswer("r1", "running") });
        await runs.cancelRun("s1");
        expect(timeline()?.activeRunId).toBe("r1");
    });

    it.each([
        [null, "build"],
        [404, "ended"],
        [409, "ended"],
        [500, "waiting"],
    ] as const)("answering a library question that fails with %s leaves it %s", async (status, expected) => {
        const route = status === null ? null : new QuorvelApiError(apiError({ status }));
        const { native, web, runs, timeline } = await started({ "POST /v1/runs/r1/assets-permission": route });
        native.last().send("assets_permission_required", { request_id: "a1", query: "moss" }, "1");
        const answering = runs.answerLibrary("s1", "r1", "a1", "build");
        if (status === null) await answering;
        else await expect(answering).rejects.toMatchObject({ status });
        expect(web.calls.at(-1)).toEqual({ method: "POST", path: "/v1/runs/r1/assets-permission", body: { request_id: "a1", decision: "build" } });
        expect(timeline()?.items[1]).toMatchObject({ kind: "asset_question", status: expected });
    });
});
