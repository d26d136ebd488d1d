import { afterEach, describe, expect, it, vi } from "vitest";

import { commands } from "@/bindings/commands";
import { Channel, dropEarly, EARLY_ANSWER_LIFETIME_MS, emitTo, invoke, listen, once, sendEarly } from "@/bindings/shell";
import { SESSION_LIST_PATH, sendSessionListEarly } from "@/features/api/early-requests";

import { installFakeBridge } from "./fake-bridge";

afterEach(() => {
    delete window.__QUORVEL_BRIDGE__;
});

describe("channel delivery", () => {
    const frame = (index: number, message: string) => ({ index, message });
    const end = (index: number) => ({ index, end: null });

    it.each([
        { name: "in order", frames: [frame(0, "a"), frame(1, "b"), end(2)], expected: ["a", "b"] },
        { name: "1, 0, 2", frames: [frame(1, "b"), frame(0, "a"), frame(2, "c"), end(3)], expected: ["a", "b", "c"] },
        {
            name: "an end before the last messages",
            frames: [frame(0, "a"), end(3), frame(2, "c"), frame(1, "b")],
            expected: ["a", "b", "c"],
        },
        { name: "a repeated frame", frames: [frame(0, "a"), frame(0, "a"), frame(1, "b"), end(2)], expected: ["a", "b"] },
    ])("delivers $name in index order and stays open until the end is reached", ({ frames, expected }) => {
        const bridge = installFakeBridge(() => null);
        const seen: string[] = [];
        const channel = new Channel<string>((message) => seen.push(message));
        for (const [position, f] of frames.entries()) {
            expect(bridge.callbacks.has(channel.id), `open before frame ${position}`).toBe(true);
            bridge.push(channel.id, f);
        }
        expect(seen).toEqual(expected);
        expect(bridge.callbacks.has(channel.id)).toBe(false);
    });

    it("keeps delivering after a handler throws and surfaces the error separately", async () => {
        const bridge = installFakeBridge(() => null);
        const surfaced: unknown[] = [];
        vi.spyOn(globalThis, "queueMicrotask").mockImplementation((task) => {
            try {
                task();
            } catch (error) {
                surfaced.push(error);
            }
        });
        const seen: number[] = [];
        const channel = new Channel<number>((n) => {
            seen.push(n);
            if (n === 0) throw new Error("handler failed");
        });
        bridge.push(channel.id, { index: 0, message: 0 });
        bridge.push(channel.id, { index: 1, message: 1 });
        expect(seen).toEqual([0, 1]);
        expect(surfaced).toEqual([new Error("handler failed")]);
    });

    it("releases the channel when the command is refused before its body runs", async () => {
        const bridge = installFakeBridge(() => {
            throw "missing key `stage` for command `apps_test`";
        });
        const channel = new Channel<string>();
        await expect(invoke("apps_test", { onEvent: channel })).rejects.toBe("missing key `stage` for command `apps_test`");
        expect(bridge.calls[0].args.onEvent).toBe(`__CHANNEL__:${channel.id}`);
        expect(bridge.callbacks.has(channel.id)).toBe(false);
    });
});

describe("result wrapping", () => {
    it.each([
        { name: "success", answer: async () => null, expected: { status: "ok", data: null } },
        {
            name: "an error value",
            answer: async () => Promise.reject({ kind: "network", message: "offline", status: null, code: null, details: [] }),
            expected: { status: "error", error: { kind: "network", message: "offline", status: null, code: null, details: [] } },
        },
        { name: "a text error", answer: async () => Promise.reject("bad"), expected: { status: "error", error: "bad" } },
    ])("wraps $name", async ({ answer, expected }) => {
        installFakeBridge(answer);
        await expect(commands.authRestore()).resolves.toEqual(expected);
    });

    it("rethrows a script exception instead of answering an error", async () => {
        installFakeBridge(() => Promise.reject(new TypeError("bridge broke")));
        await expect(commands.authRestore()).rejects.toThrow("bridge broke");
    });

    it("throws outside the shell", async () => {
        await expect(commands.authRestore()).rejects.toThrow(/not running inside Quorvel/);
    });

    it("answers nothing for a none-form command, whatever the stream id", async () => {
        const bridge = installFakeBridge(() => undefined);
        await expect(commands.apiCancelStream("no-such-stream")).resolves.toBeUndefined();
        expect(bridge.calls).toEqual([{ command: "api_cancel_stream", args: { streamId: "no-such-stream" } }]);
    });
});

describe("commands sent early", () => {
    it("hands the early answer to the first call only, errors included", async () => {
        let answers = 0;
        const bridge = installFakeBridge((command) => (command === "auth_restore" ? ++answers : Promise.reject("offline")));
        sendEarly("auth_restore");
        sendEarly("auth_restore");
        sendEarly("connection_info");
        expect(bridge.calls.map((call) => call.command)).toEqual(["auth_restore", "connection_info"]);
        await expect(invoke("auth_restore")).resolves.toBe(1);
        await expect(invoke("auth_restore")).resolves.toBe(2);
        await expect(invoke("connection_info")).rejects.toBe("offline");
        expect(bridge.calls.map((call) => call.command)).toEqual(["auth_restore", "connection_info", "auth_restore"]);
    });

    it("is not taken by a call with arguments, and does nothing outside the shell", async () => {
        expect(() => sendEarly("greet")).not.toThrow();
        const bridge = installFakeBridge((_, args) => args.name ?? "early");
        sendEarly("greet");
        await expect(invoke("greet", { name: "Ana" })).resolves.toBe("Ana");
        await expect(invoke("greet")).resolves.toBe("early");
        expect(bridge.calls).toHaveLength(2);
    });

    it("with arguments, is taken only by the same call, whatever the order of its arguments", async () => {
        let served = 0;
        const bridge = installFakeBridge((_, args) => `${String(args.path)} #${++served}`);
        sendEarly("api_request", { method: "GET", path: "/v1/a", body: null });
        await expect(invoke("api_request", { method: "GET", path: "/v1/b", body: null })).resolves.toBe("/v1/b #2");
        await expect(invoke("api_request", { body: null, path: "/v1/a", method: "GET" })).resolves.toBe("/v1/a #1");
        await expect(invoke("api_request", { method: "GET", path: "/v1/a", body: null })).resolves.toBe("/v1/a #3");
        expect(bridge.calls).toHaveLength(3);
    });

    it.each([
        ["a failure asked to be asked again", { askAgainIfFailed: true }, "fresh", 2],
        ["a failure otherwise", {}, "refused", 1],
    ])("hands out %s as the table says", async (_, options, outcome, calls) => {
        let first = true;
        const bridge = installFakeBridge(() => {
            if (!first) return "fresh";
            first = false;
            return Promise.reject("refused");
        });
        sendEarly("api_request", { path: "/v1/x" }, options);
        const answer = invoke("api_request", { path: "/v1/x" });
        if (outcome === "refused") await expect(answer).rejects.toBe("refused");
        else await expect(answer).resolves.toBe(outcome);
        expect(bridge.calls).toHaveLength(calls);
    });

    it("is not taken once dropped, nor once older than its lifetime", async () => {
        const now = vi.spyOn(performance, "now").mockReturnValue(1000);
        let served = 0;
        const bridge = installFakeBridge(() => ++served);
        sendEarly("api_request", { path: "/v1/dropped" });
        dropEarly("api_request", { path: "/v1/dropped" });
        await expect(invoke("api_request", { path: "/v1/dropped" })).resolves.toBe(2);
        sendEarly("api_request", { path: "/v1/old" });
        now.mockReturnValue(1000 + EARLY_ANSWER_LIFETIME_MS + 1);
        await expect(invoke("api_request", { path: "/v1/old" })).resolves.toBe(4);
        expect(bridge.calls).toHaveLength(4);
    });

    it("sends the session list as the client's own request, which takes its answer", async () => {
        const bridge = installFakeBridge(() => [{ id: "s1" }]);
        sendSessionListEarly();
        await expect(commands.apiRequest("GET", SESSION_LIST_PATH, null)).resolves.toEqual({ status: "ok", data: [{ id: "s1" }] });
        expect(bridge.calls).toEqual([{ command: "api_request", args: { method: "GET", path: SESSION_LIST_PATH, body: null } }]);
    });
});

describe("events", () => {
    it("listens with the right target and stops through the shell", async () => {
        const bridge = installFakeBridge((command) => (command === "plugin:event|listen" ? 41 : null));
        const handler = vi.fn();
        const stop = await listen("theme-changed", handler, { target: "quick-pane" });
        const listenCall = bridge.calls[0];
        expect(listenCall.command).toBe("plugin:event|listen");
        expect(listenCall.args.target).toEqual({ kind: "AnyLabel", label: "quick-pane" });
        const handlerId = listenCall.args.handler as number;
        bridge.push(handlerId, { event: "theme-changed", id: 41, payload: { theme: "light" } });
        expect(handler).toHaveBeenCalledWith({ event: "theme-changed", id: 41, payload: { theme: "light" } });
        stop();
        stop();
        await Promise.resolve();
        expect(bridge.callbacks.has(handlerId)).toBe(false);
        const unlistens = bridge.calls.filter((call) => call.command === "plugin:event|unlisten");
        expect(unlistens).toHaveLength(2);
        expect(unlistens[0].args).toEqual({ event: "theme-changed", eventId: 41 });
    });

    // The shell can deliver an event while the page still awaits the listener's id.
    it.each([
        ["before the listener's id arrives", true],
        ["after the listener's id arrived", false],
    ])("once: an event %s runs the handler once and stops listening", async (_, early) => {
        let answerListen: (id: number) => void = () => {};
        const bridge = installFakeBridge((command) => (command === "plugin:event|listen" ? new Promise<number>((resolve) => (answerListen = resolve)) : null));
        const handler = vi.fn();
        const stopping = once("quick-pane-submit", handler);
        await vi.waitFor(() => expect(bridge.calls).toHaveLength(1));
        const handlerId = bridge.calls[0].args.handler as number;
        const event = { event: "quick-pane-submit", id: 7, payload: { text: "hi" } };
        if (early) bridge.push(handlerId, event);
        answerListen(7);
        const stop = await stopping;
        if (!early) bridge.push(handlerId, event);
        bridge.push(handlerId, { ...event, payload: { text: "again" } });
        await Promise.resolve();
        expect(handler.mock.calls).toEqual([[event]]);
        expect(bridge.callbacks.has(handlerId)).toBe(false);
        expect(bridge.calls.filter((call) => call.command === "plugin:event|unlisten").map((call) => call.args)).toEqual([{ event: "quick-pane-submit", eventId: 7 }]);
        stop();
    });

    it("emits to a labelled window", async () => {
        const bridge = installFakeBridge(() => null);
        await emitTo("main", "quick-pane-submit", { text: "hi" });
        expect(bridge.calls[0]).toEqual({
            command: "plugin:event|emit_to",
            args: { target: { kind: "AnyLabel", label: "main" }, event: "quick-pane-submit", payload: { text: "hi" } },
        });
    });
});
