import { describe, expect, it, vi } from "vitest";

import { createRunNotifier, occasionOf, type NotifierDeps } from "@/features/conversation/run-notifier";
import { notify, type NotifyDeps } from "@/features/notifications/notify";
import { emptyTimeline } from "@/features/runs/timeline";
import type { OutcomeItem, RunAction, SessionTimeline } from "@/features/runs/types";

const at = "2026-05-01T10:00:00Z";
const approval = (requestId: string): RunAction => ({ type: "tool.progress", runId: "r1", at, requestId, fraction: 0, message: "", phase: "awaiting_approval" });
const finished = (status: "completed" | "failed" | "cancelled" | "interrupted", runId = "r1"): RunAction => ({ type: "run.finished", runId, at, status });
const outcome = (kind: OutcomeItem["outcome"], runId = "r1"): OutcomeItem => ({ kind: "outcome", id: `${runId}:outcome`, runId, outcome: kind, reason: null, unfinished: [], createdAt: at });
const withItems = (...items: SessionTimeline["items"]): SessionTimeline => ({ ...emptyTimeline("s1"), items });

describe("run notification occasions", () => {
    it.each<[string, RunAction, SessionTimeline, unknown]>([
        ["a step waits for approval", approval("q1"), withItems(), { key: "approval:q1", kind: "approval" }],
        ["a step merely progresses", { ...approval("q1"), phase: "running" } as RunAction, withItems(), null],
        ["a library question", { type: "assets.question", runId: "r1", at, requestId: "q2", query: "oak", assetKind: "model", providers: [] }, withItems(), { key: "assets:q2", kind: "assets" }],
        ["a completed run", finished("completed"), withItems(), { key: "run:r1", kind: "finished" }],
        ["a failed run", finished("failed"), withItems(), { key: "run:r1", kind: "failed" }],
        ["an interrupted run", finished("interrupted"), withItems(), { key: "run:r1", kind: "failed" }],
        ["a cancelled run", finished("cancelled"), withItems(), null],
        ["a completed run with a partial outcome", finished("completed"), withItems(outcome("partial")), { key: "run:r1", kind: "unfinished" }],
        ["a run at its usage limit", finished("failed"), withItems(outcome("usage_limit")), { key: "run:r1", kind: "usage_limit" }],
        ["an outcome of another run", finished("completed"), withItems(outcome("partial", "r0")), { key: "run:r1", kind: "finished" }],
        ["streamed text", { type: "message.delta", runId: "r1", at, delta: "x" }, withItems(), null],
    ])("%s", (_name, action, timeline, occasion) => expect(occasionOf(action, timeline)).toEqual(occasion));
});

describe("the run notifier", () => {
    function setup(over: Partial<NotifierDeps> = {}) {
        const deps: NotifierDeps = {
            hasFocus: () => false,
            notificationsOn: async () => true,
            sessionTitle: (id) => (id === "s1" ? "Smoke study" : null),
            translate: (key) => (key === "app.name" ? "Quorvel" : `t:${key}`),
            sendNative: vi.fn(async () => {}),
            warn: vi.fn(),
            ...over,
        };
        return { deps, notifier: createRunNotifier(deps) };
    }

    it("notifies once per occasion, titled by the session", async () => {
        const { deps, notifier } = setup();
        await notifier("s1", approval("q1"), withItems());
        await notifier("s1", approval("q1"), withItems());
        await notifier("other", finished("completed", "r2"), withItems());
        expect(deps.sendNative).toHaveBeenCalledTimes(2);
        expect(deps.sendNative).toHaveBeenNthCalledWith(1, "Smoke study", "t:qo.session.notify.approval");
        expect(deps.sendNative).toHaveBeenNthCalledWith(2, "Quorvel", "t:qo.session.notify.finished");
    });

    it("a run that ends while the window has the focus never notifies, not even later", async () => {
        let focused = true;
        const { deps, notifier } = setup({ hasFocus: () => focused });
        await notifier("s1", finished("completed"), withItems());
        focused = false;
        await notifier("s1", finished("completed"), withItems());
        expect(deps.sendNative).not.toHaveBeenCalled();
    });

    it("respects the preference, and a failure is logged, not thrown", async () => {
        const off = setup({ notificationsOn: async () => false });
        await off.notifier("s1", approval("q1"), withItems());
        expect(off.deps.sendNative).not.toHaveBeenCalled();

        const refused = setup({ sendNative: vi.fn(async () => Promise.reject(new Error("no server"))) });
        await expect(refused.notifier("s1", approval("q1"), withItems())).resolves.toBeUndefined();
        expect(refused.deps.warn).toHaveBeenCalledWith("Could not notify about a run", { error: "Error: no server" });
    });
});

describe("notify", () => {
    const deps = () => ({
        sendNative: vi.fn<NotifyDeps["sendNative"]>(async () => {}),
        toast: vi.fn<NotifyDeps["toast"]>(),
    });

    it("shows a toast with the title and message, or the title alone", async () => {
        const d = deps();
        await notify("Saved", "rock.hip", { type: "success", duration: 2000 }, d);
        await notify("Saved", null, {}, d);
        expect(d.toast.mock.calls).toEqual([
            ["success", "Saved: rock.hip", 2000],
            ["info", "Saved", undefined],
        ]);
        expect(d.sendNative).not.toHaveBeenCalled();
    });

    it("a native notification the system refuses becomes an error toast", async () => {
        const d = deps();
        d.sendNative.mockRejectedValueOnce(new Error("refused"));
        await notify("Smoke study", "Finished", { native: true }, d);
        expect(d.sendNative).toHaveBeenCalledWith("Smoke study", "Finished");
        expect(d.toast).toHaveBeenCalledWith("error", "Smoke study: Finished");
    });
});
