import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createLiveClient, type Commands } from "@/features/api/client";
import { createDemoClient } from "@/features/api/demo-client";
import { queryKeys } from "@/features/api/query";
import type { MessageAttachment } from "@/features/api/schemas";
import { DEMO_SESSION_ID } from "@/features/runs/demo-samples";
import { startRunSubscription } from "@/features/runs/subscription";
import { TIMELINE_ANSWER_MARK, timelineQuery } from "@/features/runs/timeline-query";
import { cleanTranscript } from "@/features/transcripts/transcripts";
import { i18n } from "@/i18n";
import type { RunAction, SessionTimeline, TimelineListener } from "@/features/runs/types";

import { fakeChannel, fakeStreams, runAnswer, settle } from "./runs-fakes";

const ok = (data: unknown) => ({ status: "ok" as const, data });

// A live client over a `commands` that records every call: API requests answer from `routes`, streams stay open.
function liveClient(routes: Record<string, unknown> = {}) {
    const native = fakeStreams();
    const calls: { name: string; args: unknown[] }[] = [];
    let expired: () => void = () => {};
    const commands = new Proxy({} as Commands, {
        get: (_, name: string) => {
            if (name === "apiStreamRunEvents" || name === "apiCancelStream") {
                return (...args: unknown[]) => {
                    calls.push({ name, args: name === "apiCancelStream" ? args : args.slice(0, 3) });
                    return (native.commands[name] as (...a: unknown[]) => unknown)(...args);
                };
            }
            return async (...args: unknown[]) => {
                calls.push({ name, args });
                if (name === "assetPreview") return ok({ media_type: "image/webp", data: "AAEC" });
                if (name !== "apiRequest") return ok(null);
                const [method, path] = args as [string, string];
                const key = `${method} ${path}`;
                return key in routes ? ok(routes[key]) : ok(runAnswer("r1"));
            };
        },
    });
    const listen = vi.fn(async (_event: string, handler: () => void) => {
        expired = handler;
        return () => {};
    });
    const client = createLiveClient(commands, listen as never, { makeChannel: fakeChannel, newStreamId: () => "st" });
    return { client, calls, native, expire: () => expired() };
}

const attachment: MessageAttachment = {
    id: "att-1",
    name: "ref.png",
    kind: "image",
    mediaType: "image/png",
    bytes: 1024,
    sha256: "abc",
    ordinal: null,
    meta: { width: 64 },
};

describe("live client run routes", () => {
    it.each([
        ["plain text", [], { message: "Hi" }],
        ["empty options are left out", [{ model: "", reasoning: null, assets: undefined }, []], { message: "Hi" }],
        [
            "options and attachments",
            [{ model: "m1", reasoning: "high", assets: "ask" }, [attachment]],
            {
                message: "Hi",
                model: "m1",
                reasoning: "high",
                assets: "ask",
                attachments: [{ id: "att-1", name: "ref.png", kind: "image", media_type: "image/png", bytes: 1024, sha256: "abc", meta: { width: 64 } }],
            },
        ],
    ] as const)("sendMessage with %s", async (_, extra, body) => {
        const { client, calls } = liveClient();
        const answer = await (client.sendMessage as (...a: unknown[]) => Promise<unknown>)("s 1", "Hi", ...extra);
        expect(answer).toEqual({ runId: "r1" });
        expect(calls[0]).toEqual({ name: "apiRequest", args: ["POST", "/v1/sessions/s%201/messages", body] });
        await settle();
        expect(calls[1]).toEqual({ name: "apiStreamRunEvents", args: ["st", "r1", null] });
    });

    it("sendMessage puts the artist's message into the timeline at the run's time", async () => {
        const { client } = liveClient();
        const seen: RunAction[] = [];
        client.subscribe((_, action) => seen.push(action));
        await client.sendMessage("s1", "Hi", {}, [attachment]);
        expect(seen).toEqual([{ type: "run.started", runId: "r1", at: "2026-05-01T09:59:00Z", userText: "Hi", attachments: [attachment] }]);
    });

    it("a step approved here shows as running at once; a declined one waits for the service's word", async () => {
        const { client, calls, native } = liveClient();
        let latest: SessionTimeline | null = null;
        client.subscribe((_, __, timeline) => (latest = timeline));
        await client.sendMessage("s1", "Light it", {}, []);
        await settle();
        native.last().send("tool_requested", { request_id: "q1", operation: "blender.run_python", arguments: {} }, "1");
        native.last().send("tool_requested", { request_id: "q2", operation: "blender.run_python", arguments: {} }, "2");
        native.last().send("approval_required", { request_id: "q1", fraction: 0, message: "Waiting for approval" }, "3");
        native.last().send("approval_required", { request_id: "q2", fraction: 0, message: "Waiting for approval" }, "4");
        const status = (id: string) => {
            const step = (latest as SessionTimeline | null)?.items.find((item) => item.id === id);
            return step?.kind === "tool" ? [step.status, step.message] : null;
        };
        await client.executor.resolveApproval("q1", true, false);
        await client.executor.resolveApproval("q2", false, false);
        expect(calls.filter((call) => call.name === "executorResolveApproval").map((call) => call.args)).toEqual([["q1", true, false], ["q2", false, false]]);
        expect(status("q1")).toEqual(["running", null]);
        expect(status("q2")).toEqual(["awaiting_approval", "Waiting for approval"]);
    });

    // The service's history gives a running run's reply so far; its stream then plays the run from its first event.
    it("after a restart during a run shows the streamed reply once, and the transcript copies it once", async () => {
        const { client, native } = liveClient({
            "GET /v1/sessions/s1/history?limit=100": [
                { run_id: "r1", status: "running", outcome: null, user_message: "Light it", assistant_message: "I'll add a key light", attachments: [] },
            ],
        });
        let latest: SessionTimeline = await client.getTimeline("s1");
        client.subscribe((_, __, timeline) => (latest = timeline));
        await settle();
        expect(native.last().lastEventId).toBeNull();
        native.last().send("assistant_delta", { text: "I'll add " }, "1");
        native.last().send("assistant_delta", { text: "a key light" }, "2");
        native.last().send("assistant_delta", { text: " and a rim light." }, "3");
        const replies = latest.items.filter((item) => item.kind === "assistant").map((item) => item.kind === "assistant" && item.text);
        expect(replies).toEqual(["I'll add a key light and a rim light."]);
        const transcript = cleanTranscript({ id: "s1", title: "Lights", application: null }, latest, i18n.getFixedT("en"), "en");
        expect(transcript.split("I'll add a key light")).toHaveLength(2);
    });

    it("cancelRun and the library routes", async () => {
        const { client, calls } = liveClient({ "POST /v1/runs/r%2F1/cancel": runAnswer("r/1", "cancelled") });
        await client.cancelRun("s1");
        expect(calls).toEqual([]);
        await client.library.answer("s1", "r/1", "q 1", "search");
        expect(await client.library.preview("asset/1")).toBe("data:image/webp;base64,AAEC");
        expect(calls).toEqual([
            { name: "apiRequest", args: ["POST", "/v1/runs/r%2F1/assets-permission", { request_id: "q 1", decision: "search" }] },
            { name: "assetPreview", args: ["asset/1"] },
        ]);
    });

    it("signOut stops following every run before it signs out", async () => {
        const { client, calls } = liveClient();
        await client.sendMessage("s1", "Hi");
        await settle();
        await client.signOut();
        expect(calls.slice(-2).map((c) => c.name)).toEqual(["apiCancelStream", "authLogout"]);
    });

    it("an expired session stops every follower and forgets the timelines before calling back", async () => {
        const { client, calls, native, expire } = liveClient({ "GET /v1/sessions/s1/history?limit=100": [] });
        const cancelledBeforeCallback: unknown[] = [];
        client.onSessionExpired(() => cancelledBeforeCallback.push(...calls.filter((c) => c.name === "apiCancelStream")));
        await client.sendMessage("s1", "Hi");
        await settle();
        const seen: string[] = [];
        client.subscribe((_, action) => seen.push(action.type));
        expire();
        expect(cancelledBeforeCallback).toEqual([{ name: "apiCancelStream", args: ["st"] }]);
        native.last().send("assistant_delta", { text: "late" }, "1");
        expect(seen).toEqual([]);
    });

    it("deleteSession stops following the session's runs and forgets its timeline", async () => {
        const { client, calls, native } = liveClient({ "DELETE /v1/sessions/s1": null, "GET /v1/sessions/s1/history?limit=100": [] });
        await client.sendMessage("s1", "Hi");
        await settle();
        await client.deleteSession("s1");
        expect(calls.slice(-2)).toEqual([
            { name: "apiRequest", args: ["DELETE", "/v1/sessions/s1", null] },
            { name: "apiCancelStream", args: ["st"] },
        ]);
        const seen: string[] = [];
        client.subscribe((_, action) => seen.push(action.type));
        native.last().send("assistant_delta", { text: "late" }, "1");
        expect(seen).toEqual([]);
        expect((await client.getTimeline("s1")).items).toEqual([]);
    });
});

describe("run subscription", () => {
    let listener: TimelineListener = () => {};
    let cache: QueryClient;
    const running: [string, boolean][] = [];
    const timeline = (sessionId: string, text: string, activeRunId: string | null = "r1"): SessionTimeline => ({
        sessionId,
        activeRunId,
        runState: activeRunId ? "running" : "completed",
        items: [{ kind: "assistant", id: "a", runId: "r1", text, createdAt: "t", streaming: true }],
        cursors: {},
        usage: null,
        stream: null,
    });
    const action = (type: RunAction["type"]) => ({ type, runId: "r1", at: "t" }) as RunAction;
    const cached = (sessionId: string) => (cache.getQueryData(queryKeys.timeline(sessionId)) as SessionTimeline | undefined)?.items[0];

    beforeEach(() => {
        vi.useFakeTimers();
        cache = new QueryClient();
        running.length = 0;
    });
    afterEach(() => vi.useRealTimers());

    const start = () =>
        startRunSubscription(cache, { subscribe: (l) => ((listener = l), () => (listener = () => {})) }, {
            setSessionRunning: (id, value) => running.push([id, value]),
        });

    it("writes streamed text once per 80 ms window, for all sessions, and anything else at once", async () => {
        start();
        listener("s1", action("message.delta"), timeline("s1", "H"));
        await vi.advanceTimersByTimeAsync(40);
        listener("s1", action("message.delta"), timeline("s1", "He"));
        listener("s2", action("message.delta"), timeline("s2", "Yo"));
        await vi.advanceTimersByTimeAsync(39);
        expect(cached("s1")).toBeUndefined();
        await vi.advanceTimersByTimeAsync(1);
        expect([cached("s1"), cached("s2")]).toMatchObject([{ text: "He" }, { text: "Yo" }]);

        listener("s1", action("message.delta"), timeline("s1", "Hel"));
        listener("s1", action("tool.requested"), timeline("s1", "Hel + step"));
        expect(cached("s1")).toMatchObject({ text: "Hel + step" });
        // The dropped delta timeline must not overwrite the newer one when the window ends.
        await vi.advanceTimersByTimeAsync(100);
        expect(cached("s1")).toMatchObject({ text: "Hel + step" });
    });

    it("writes waiting text when stopped", () => {
        const stop = start();
        listener("s1", action("message.delta"), timeline("s1", "Half"));
        stop();
        expect(cached("s1")).toMatchObject({ text: "Half" });
    });

    it("updates running flags, the cached session list and what is stale", async () => {
        const session = (id: string, running?: boolean) => ({ id, title: id, ...(running === undefined ? {} : { running }) });
        cache.setQueryData(queryKeys.sessions, [session("s1", false), session("s2")]);
        cache.setQueryData(queryKeys.billing, { any: 1 });
        start();
        listener("s1", action("run.started"), timeline("s1", "", "r1"));
        listener("s2", action("run.started"), timeline("s2", "", "r1"));
        expect(cache.getQueryData(queryKeys.sessions)).toEqual([session("s1", true), session("s2")]);
        expect(cache.getQueryState(queryKeys.sessions)?.isInvalidated).toBe(true);
        expect(cache.getQueryState(queryKeys.billing)?.isInvalidated).toBe(false);
        listener("s1", action("run.finished"), timeline("s1", "", null));
        expect(cache.getQueryState(queryKeys.billing)?.isInvalidated).toBe(true);
        expect(running).toEqual([
            ["s1", true],
            ["s2", true],
            ["s1", false],
        ]);
    });

    it("leaves the cached session list untouched while deltas change nothing in it", () => {
        cache.setQueryData(queryKeys.sessions, [{ id: "s1", title: "s1", running: true }]);
        const before = cache.getQueryState(queryKeys.sessions)?.dataUpdateCount;
        const readers = vi.fn();
        const unwatch = cache.getQueryCache().subscribe(readers);
        start();
        for (const text of ["a", "ab", "abc"]) listener("s1", action("message.delta"), timeline("s1", text));
        expect(cache.getQueryState(queryKeys.sessions)?.dataUpdateCount).toBe(before);
        expect(readers.mock.calls.filter(([event]) => event.query.queryKey === queryKeys.sessions)).toEqual([]);
        unwatch();
    });

    it("lets the client release a timeline once the cache has collected it, and only then", async () => {
        const released: string[] = [];
        const stop = startRunSubscription(cache, {
            subscribe: (l) => ((listener = l), () => (listener = () => {})),
            releaseTimeline: (sessionId) => released.push(sessionId),
        }, { setSessionRunning: () => {} });
        // s1 was left; s2 is on screen; the session list is no timeline.
        listener("s1", action("run.finished"), timeline("s1", "done", null));
        listener("s2", action("run.finished"), timeline("s2", "done", null));
        const onScreen = new QueryObserver(cache, { queryKey: queryKeys.timeline("s2"), enabled: false, gcTime: 1_000 }).subscribe(() => {});
        cache.setQueryData(queryKeys.sessions, []);
        const gcTime = cache.getQueryCache().find({ queryKey: queryKeys.timeline("s1") })!.gcTime;
        await vi.advanceTimersByTimeAsync(gcTime - 1);
        expect(released).toEqual([]);
        await vi.advanceTimersByTimeAsync(1);
        expect(released).toEqual(["s1"]);
        cache.removeQueries({ queryKey: queryKeys.sessions });
        expect(released).toEqual(["s1"]);

        stop();
        onScreen();
        cache.removeQueries({ queryKey: queryKeys.timeline("s2") });
        expect(released).toEqual(["s1"]);
    });
});

describe("timeline query", () => {
    it("is keyed by session, never stale and waits for a session", async () => {
        const getTimeline = vi.fn(async (id: string) => ({ sessionId: id }) as SessionTimeline);
        const query = timelineQuery("s1", () => ({ getTimeline }));
        expect(query).toMatchObject({ queryKey: ["quorvel", "timeline", "s1"], enabled: true, staleTime: Infinity, refetchOnWindowFocus: false });
        expect(await query.queryFn()).toEqual({ sessionId: "s1" });
        expect(timelineQuery(null, () => ({ getTimeline })).enabled).toBe(false);
    });

    it("marks only the latest answer, however many sessions were opened", async () => {
        performance.clearMarks();
        const getTimeline = async (id: string) => ({ sessionId: id, items: id === "s3" ? [{}, {}] : [] }) as unknown as SessionTimeline;
        for (const id of ["s1", "s2", "s3"]) await timelineQuery(id, () => ({ getTimeline })).queryFn();
        const marks = performance.getEntriesByName(TIMELINE_ANSWER_MARK);
        expect(marks.map((entry) => (entry as PerformanceMark).detail)).toEqual([{ items: 2 }]);
    });
});

describe("demo runs", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("an unknown session is not found", async () => {
        const client = createDemoClient("linux", { stepMs: 10 });
        await expect(client.getTimeline("nope")).rejects.toMatchObject({ name: "QuorvelApiError", kind: "not_found", status: 404, message: "Session not found" });
        await expect(client.sendMessage("nope", "Hi")).rejects.toMatchObject({ kind: "not_found" });
    });

    it("opens the sample session with a finished run", async () => {
        const timeline = await createDemoClient().getTimeline(DEMO_SESSION_ID);
        expect(timeline).toMatchObject({ activeRunId: null, runState: "completed" });
        expect(timeline.items.map((item) => item.kind)).toEqual(["user", "assistant", "tool", "assistant"]);
    });

    it("runs word by word, waits for the library answer and the approval, and finishes", async () => {
        const client = createDemoClient("linux", { stepMs: 10 });
        const actions: RunAction[] = [];
        let latest: SessionTimeline | null = null;
        client.subscribe((_, action, timeline) => {
            actions.push(action);
            latest = timeline;
        });
        const { runId } = await client.sendMessage(DEMO_SESSION_ID, "Add moss");
        await vi.advanceTimersByTimeAsync(30);
        expect(actions.filter((a) => a.type === "message.delta").map((a) => a.type === "message.delta" && a.delta)).toEqual(["Let", " me", " look"]);

        await vi.advanceTimersByTimeAsync(10_000);
        const question = actions.find((a) => a.type === "assets.question");
        expect(question).toBeDefined();
        const paused = actions.length;
        await vi.advanceTimersByTimeAsync(10_000);
        expect(actions).toHaveLength(paused);
        await client.library.answer(DEMO_SESSION_ID, runId, (question as { requestId: string }).requestId, "search");

        await vi.advanceTimersByTimeAsync(10_000);
        const approval = actions.find((a) => a.type === "tool.progress" && a.phase === "awaiting_approval") as { requestId: string } | undefined;
        expect(approval).toBeDefined();
        await client.executor.resolveApproval(approval!.requestId, true);
        await vi.advanceTimersByTimeAsync(10_000);

        const done = latest as unknown as SessionTimeline;
        expect(done).toMatchObject({ activeRunId: null, runState: "completed" });
        expect(done.items.filter((i) => i.kind === "library_assets")).toHaveLength(1);
        expect(done.items.filter((i) => i.kind === "tool" && i.runId === runId).map((i) => i.kind === "tool" && i.status)).toEqual([
            "succeeded",
            "succeeded",
        ]);
    });

    it("cancelling stops the simulation", async () => {
        const client = createDemoClient("linux", { stepMs: 10 });
        await client.sendMessage(DEMO_SESSION_ID, "Add moss");
        await vi.advanceTimersByTimeAsync(25);
        await client.cancelRun(DEMO_SESSION_ID);
        const timeline = await client.getTimeline(DEMO_SESSION_ID);
        expect(timeline).toMatchObject({ activeRunId: null, runState: "cancelled" });
        const count = timeline.items.length;
        await vi.advanceTimersByTimeAsync(10_000);
        expect((await client.getTimeline(DEMO_SESSION_ID)).items).toHaveLength(count);
    });
});
