// The layout's session pane and inspector, read from the registry the deferred chunk fills: they ask for the chunk
// through the loader `lazy-parts.tsx` hands in, at once once the first screen is painted, else after 2 s.
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, cleanup, render as renderBare, screen, waitFor } from "@testing-library/react";
import { useState, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { PendingValue } from "@/components/pending-value";

const loads = { count: 0 };
// The inspector stand-in draws from a query whose answer the test gives.
let answer: (value: string) => void = () => {};

function render(ui: ReactNode) {
    return renderBare(<QueryClientProvider client={new QueryClient()}>{ui}</QueryClientProvider>);
}

function AnsweredInspector() {
    const data = useQuery({ queryKey: ["inspector-answer"], queryFn: () => new Promise<string>((resolve) => (answer = resolve)) });
    return <p>inspector: {data.data ?? "…"}</p>;
}

// Fresh copies of the registry and its loader, with a stand-in chunk that fills the registry as the real one does.
async function freshParts(inspector: () => ReactNode = () => <p>inspector</p>) {
    vi.resetModules();
    loads.count = 0;
    vi.doMock("@/features/startup/deferred", async () => {
        loads.count += 1;
        const { fillDeferredParts } = await import("@/features/startup/deferred-registry");
        const part = (name: string) => () => <p>{name}</p>;
        fillDeferredParts({
            SessionPane: ({ view }) => <p>session pane: {view}</p>,
            InspectorPanel: inspector,
            SettingsDialog: part("settings"),
            NewSessionDialog: part("new session"),
            CommandPalette: part("palette"),
            RequiredUpdateDialog: part("required update"),
        });
        return {};
    });
    await import("@/features/startup/lazy-parts");
    return import("@/features/startup/deferred-registry");
}

afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.doUnmock("@/features/startup/deferred");
});

describe("the deferred parts in the layout", () => {
    it("ask for the chunk at once once the first screen is painted, then draw its parts", async () => {
        const { InspectorPanel, SessionPane, markFirstScreenPainted } = await freshParts();
        markFirstScreenPainted();
        render(
            <>
                <SessionPane view="session" />
                <InspectorPanel />
            </>,
        );
        expect(await screen.findByText("session pane: session")).toBeTruthy();
        expect(screen.getByText("inspector")).toBeTruthy();
        expect(loads.count).toBe(1);
    });

    it("wait 2 s for the start to ask before the first screen is painted", async () => {
        vi.useFakeTimers();
        const { InspectorPanel } = await freshParts();
        render(<InspectorPanel />);
        await act(async () => vi.advanceTimersByTimeAsync(1999));
        expect(loads.count).toBe(0);
        expect(screen.queryByText("inspector")).toBeNull();
        await act(async () => vi.advanceTimersByTimeAsync(1));
        vi.useRealTimers();
        expect(await screen.findByText("inspector")).toBeTruthy();
        expect(loads.count).toBe(1);
    });

    it("keep the page's copy of a pane over the live pane until its answers are in, then show the live pane alone", async () => {
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled } = await freshParts(AnsweredInspector);
        const copied = document.createElement("div");
        copied.textContent = "copied inspector";
        holdCopiedPanes(new Map([["inspector", copied]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        render(<InspectorPanel />);
        const live = await screen.findByText("inspector: …");
        expect(live.closest(".invisible")).not.toBeNull();
        expect(screen.getByText("copied inspector").closest("[data-held-copy]")).not.toBeNull();
        expect(settled).not.toHaveBeenCalled();
        act(() => answer("Render box"));
        await waitFor(() => expect(settled).toHaveBeenCalledTimes(1));
        expect(screen.queryByText("copied inspector")).toBeNull();
        expect(screen.getByText("inspector: Render box").closest(".invisible")).toBeNull();
    });

    // A value drawn as a neutral box (the computer's state before the helper answers, a query not yet asked) is not
    // known yet either: released over it, the pane showed the box, then the value, a look more.
    it("keep the page's copy of a pane while the live pane draws a value still on its way", async () => {
        let give: (known: boolean) => void = () => {};
        function PendingInspector() {
            const [known, setKnown] = useState(false);
            give = setKnown;
            return known ? <p>inspector: Ready</p> : <p>inspector: <PendingValue /></p>;
        }
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled } = await freshParts(PendingInspector);
        const copied = document.createElement("div");
        copied.innerHTML = "copied inspector <span data-pending></span>";
        holdCopiedPanes(new Map([["inspector", copied]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        render(<InspectorPanel />);
        await screen.findByText("inspector:");
        // Frames pass with no query waiting: only the pending value holds the copy.
        await new Promise((resolve) => setTimeout(resolve, 200));
        expect(settled).not.toHaveBeenCalled();
        expect(screen.getByText(/copied inspector/).closest("[data-held-copy]")).not.toBeNull();
        act(() => give(true));
        await waitFor(() => expect(settled).toHaveBeenCalledTimes(1));
        expect(screen.queryByText(/copied inspector/)).toBeNull();
    });

    // On a loaded machine the answers came 5 to 7 s in: released at 3 s, the panes showed their waiting state (loading
    // lines, boxes a row lower) between the copy and the values, a look of its own. The limit only ends a wait that
    // would not end.
    it("keep the page's copy past a slow machine's answers, and let go only at the limit", async () => {
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled, SETTLE_LIMIT_MS } = await freshParts(AnsweredInspector);
        const copied = document.createElement("div");
        copied.textContent = "copied inspector";
        holdCopiedPanes(new Map([["inspector", copied]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        render(<InspectorPanel />);
        await act(async () => vi.advanceTimersByTimeAsync(100));
        expect(screen.getByText("inspector: …")).toBeTruthy();
        await act(async () => vi.advanceTimersByTimeAsync(6900));
        expect(settled).not.toHaveBeenCalled();
        expect(screen.getByText("copied inspector").closest("[data-held-copy]")).not.toBeNull();
        act(() => answer("Render box"));
        vi.useRealTimers();
        await waitFor(() => expect(settled).toHaveBeenCalledTimes(1));
        expect(screen.queryByText("copied inspector")).toBeNull();
        expect(SETTLE_LIMIT_MS).toBeGreaterThan(7000);
    });

    it("let go of the copy at the limit when an answer never comes", async () => {
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled, SETTLE_LIMIT_MS } = await freshParts(AnsweredInspector);
        const copied = document.createElement("div");
        copied.textContent = "copied inspector";
        holdCopiedPanes(new Map([["inspector", copied]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        render(<InspectorPanel />);
        await act(async () => vi.advanceTimersByTimeAsync(100));
        expect(screen.getByText("inspector: …")).toBeTruthy();
        await act(async () => vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS));
        vi.useRealTimers();
        await waitFor(() => expect(settled).toHaveBeenCalledTimes(1));
        expect(screen.queryByText("copied inspector")).toBeNull();
        expect(screen.getByText("inspector: …").closest(".invisible")).toBeNull();
    });

    // Settled at the limit, the panes had the copy's shapes but the focused composer drew its ring at once: a look of
    // its own before the values. The ring waits for them, and never longer than the copy did.
    it.each([
        ["the value comes", "until its neutral box goes", true],
        ["the value never comes", "until the limit", false],
    ])("hold the composer's ring after a settle at the limit while %s, %s", async (_, __, comes) => {
        function PendingInspector() {
            const data = useQuery({ queryKey: ["inspector-answer"], queryFn: () => new Promise<string>((resolve) => (answer = resolve)) });
            return <p>inspector: {data.data ?? <PendingValue />}</p>;
        }
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled, SETTLE_LIMIT_MS, COMPOSER_RING_HELD } = await freshParts(PendingInspector);
        const held = () => document.documentElement.hasAttribute(COMPOSER_RING_HELD);
        holdCopiedPanes(new Map([["inspector", document.createElement("div")]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
        render(<InspectorPanel />);
        await act(async () => vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS + 100));
        expect(settled).toHaveBeenCalledTimes(1);
        expect(held()).toBe(true);
        await act(async () => vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS / 2));
        expect(held()).toBe(true);
        if (comes) {
            act(() => answer("Render box"));
            await act(async () => vi.advanceTimersByTimeAsync(100));
            expect(screen.getByText("inspector: Render box")).toBeTruthy();
        } else {
            await act(async () => vi.advanceTimersByTimeAsync(SETTLE_LIMIT_MS / 2 + 1000));
            expect(document.querySelector("[data-pending]")).not.toBeNull();
        }
        expect(held()).toBe(false);
    });

    it("hold no ring when the panes settle with their values", async () => {
        const { InspectorPanel, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled, COMPOSER_RING_HELD } = await freshParts(AnsweredInspector);
        holdCopiedPanes(new Map([["inspector", document.createElement("div")]]), null);
        const settled = vi.fn();
        whenPanesSettled(settled);
        markFirstScreenPainted();
        render(<InspectorPanel />);
        await waitFor(() => expect(screen.getByText("inspector: …")).toBeTruthy());
        act(() => answer("Render box"));
        await waitFor(() => expect(settled).toHaveBeenCalledTimes(1));
        expect(document.documentElement.hasAttribute(COMPOSER_RING_HELD)).toBe(false);
    });
});
