import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The hold is the page's own state: each case starts from a fresh module.
async function fresh() {
    vi.resetModules();
    return import("@/features/startup/after-paint");
}

afterEach(() => {
    vi.useRealTimers();
});

describe("work held for the live layout's paint", () => {
    it("runs at once when nothing is held", async () => {
        const { afterPaint } = await fresh();
        const ran: string[] = [];
        afterPaint(() => ran.push("start"));
        expect(ran).toEqual(["start"]);
    });

    it("runs once, in the order asked, at the release, and at once after it", async () => {
        const { afterPaint, holdUntilPainted, releaseAfterPaint } = await fresh();
        const ran: string[] = [];
        holdUntilPainted(2000);
        afterPaint(() => ran.push("start"));
        afterPaint(() => ran.push("watchers"));
        const forget = afterPaint(() => ran.push("unmounted before the paint"));
        forget();
        expect(ran).toEqual([]);
        releaseAfterPaint();
        releaseAfterPaint();
        expect(ran).toEqual(["start", "watchers"]);
        afterPaint(() => ran.push("later"));
        expect(ran).toEqual(["start", "watchers", "later"]);
    });

    it("waits no longer than its limit for a paint that never comes, and its parts are then drawn", async () => {
        vi.useFakeTimers();
        const { afterPaint, holdUntilPainted, usePainted } = await fresh();
        const ran: string[] = [];
        function Watchers() {
            return usePainted() ? <span data-testid="watchers" /> : null;
        }
        holdUntilPainted(2000);
        const view = render(<Watchers />);
        afterPaint(() => ran.push("start"));
        act(() => void vi.advanceTimersByTime(1999));
        expect(ran).toEqual([]);
        expect(view.queryByTestId("watchers")).toBeNull();
        act(() => void vi.advanceTimersByTime(1));
        expect(ran).toEqual(["start"]);
        expect(view.queryByTestId("watchers")).not.toBeNull();
        view.unmount();
    });
});
