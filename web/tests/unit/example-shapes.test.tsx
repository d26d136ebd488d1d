import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";

import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { EXAMPLE_SHAPES_KEY } from "@/features/conversation/example-shapes";
import { SessionView } from "@/features/conversation/session-view";
import { emptyTimeline } from "@/features/runs/timeline";
import { i18n } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

const session = (deviceId: string | null): Session => ({ id: "s1", title: "Cliffs", deviceId, workspaceId: "w", application: null, createdAt: "", updatedAt: "" });

// jsdom lays nothing out: an example's text gets a size from its length, as a wrapping line would.
const sizeOf = (element: HTMLElement) => {
    const length = element.closest("[data-testid=example]") ? (element.textContent ?? "").length : 0;
    return { width: Math.min(length * 7, 220), height: length > 31 ? 40 : 20 };
};
const saved = {
    width: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetWidth"),
    height: Object.getOwnPropertyDescriptor(HTMLElement.prototype, "offsetHeight"),
};
beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get(this: HTMLElement) { return sizeOf(this).width; } });
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", { configurable: true, get(this: HTMLElement) { return sizeOf(this).height; } });
});
afterAll(() => {
    if (saved.width) Object.defineProperty(HTMLElement.prototype, "offsetWidth", saved.width);
    if (saved.height) Object.defineProperty(HTMLElement.prototype, "offsetHeight", saved.height);
});

describe("the empty conversation's examples while this computer's applications are on their way", () => {
    const never = new Promise(() => {});
    beforeEach(async () => {
        localStorage.clear();
        await i18n.changeLanguage("en");
        configureClient(
            () =>
                ({
                    getTimeline: async () => emptyTimeline("s1"),
                    apps: { list: () => never },
                    executor: { available: true, status: () => never, onStatus: () => () => {}, listWorkspaces: () => never },
                    files: { info: async () => null },
                }) as unknown as QuorvelClient,
        );
        useWorkspaceStore.setState({ account: { id: "a", email: "a@b.c", role: "member" } as never });
    });
    afterEach(cleanup);

    const show = async (deviceId: string | null) => {
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        cache.setQueryData(queryKeys.timeline("s1"), emptyTimeline("s1"));
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(SessionView, { session: session(deviceId), composer: null }))));
        await act(async () => {});
    };
    const bars = (testId: string) =>
        screen.queryAllByTestId(testId).map((box) => {
            const bar = box.firstElementChild as HTMLElement;
            return [box.className, bar.style.width, bar.style.height];
        });

    // The page's copy at a start pictures the examples drawn last, each a bordered box with a bar of its text's size;
    // the live page used to wait with two filled boxes of its own a row lower whatever the copy showed.
    it("draws the number and shapes the page drew last, in the boxes the examples are drawn in", async () => {
        await show(null);
        const drawn = screen.getAllByTestId("example").map((example) => {
            const { width, height } = sizeOf(example.firstElementChild as HTMLElement);
            return [example.className.replace(/ hover:\S+/, ""), `${width}px`, `${height}px`];
        });
        expect(drawn.length).toBe(4);
        cleanup();

        await show("dev-here");
        expect(screen.queryAllByTestId("example")).toEqual([]);
        expect(bars("example-pending")).toEqual(drawn);
        // Still a value on its way: the start holds the copy of the pane until the examples come.
        expect(screen.getByTestId("timeline-empty").querySelectorAll("[data-pending]").length).toBe(4);
    });

    // Each row: what the storage holds; two boxes of one line are drawn for anything that is not shapes.
    it.each([
        ["nothing", null],
        ["not JSON", "{"],
        ["no shapes", "[]"],
        ["more shapes than examples", JSON.stringify(Array.from({ length: 5 }, () => ({ width: 10, height: 20 })))],
        ["a negative size", JSON.stringify([{ width: -4, height: 20 }])],
        ["a size without its height", JSON.stringify([{ width: 40 }])],
        ["a text", JSON.stringify(["Make the fog thicker"])],
    ])("falls back to two one-line boxes for %s", async (_, stored) => {
        if (stored !== null) localStorage.setItem(EXAMPLE_SHAPES_KEY, stored);
        await show("dev-here");
        expect(bars("example-pending").map(([, width, height]) => [width, height])).toEqual([
            ["100%", "20px"],
            ["100%", "20px"],
        ]);
    });

    it("keeps the shapes kept before while the examples are not laid out (a hidden pane)", async () => {
        const kept = JSON.stringify([{ width: 120, height: 40 }]);
        localStorage.setItem(EXAMPLE_SHAPES_KEY, kept);
        Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 0 });
        try {
            await show(null);
            expect(screen.getAllByTestId("example").length).toBe(4);
            expect(localStorage.getItem(EXAMPLE_SHAPES_KEY)).toBe(kept);
        } finally {
            Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get(this: HTMLElement) { return sizeOf(this).width; } });
        }
    });
});
