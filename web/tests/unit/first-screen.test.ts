import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";

import { answerMark, firstScreenIn, watchFirstScreen } from "@/features/startup/first-screen";

function page(html: string): HTMLElement {
    const root = document.createElement("div");
    root.innerHTML = html;
    return root;
}

const marks = (prefix: string) =>
    performance
        .getEntriesByType("mark")
        .filter((mark) => mark.name.startsWith(prefix))
        .map((mark) => [mark.name, (mark as PerformanceMark).detail]);

describe("first screen", () => {
    afterEach(() => performance.clearMarks());

    it.each([
        ["the restore spinner", `<main><div data-testid="restoring"></div></main>`, null],
        ["the sign-in section before its form", `<section data-testid="sign-in"></section>`, null],
        ["the sign-in form", `<section data-testid="sign-in"><form><input id="auth-email"></form></section>`, "sign-in"],
        ["the layout while the list loads", `<div data-testid="session-list"><div role="status"><div data-testid="session-placeholder"></div></div></div>`, null],
        ["the layout with an empty list element", `<div data-testid="session-list"></div>`, null],
        ["the layout with sessions", `<div data-testid="session-list"><section><ul><li data-testid="session-row"></li></ul></section></div>`, "layout"],
        ["the layout saying there are no sessions", `<div data-testid="session-list"><p>No sessions yet</p></div>`, "layout"],
        ["the layout with the list's error", `<div data-testid="session-list"><div role="alert">Failed</div></div>`, "layout"],
    ])("%s", (_, html, expected) => {
        expect(firstScreenIn(page(html))).toBe(expected);
    });

    it("marks the first render, the queries' first request and answer, then the screen drawn and painted, once", async () => {
        const frames: FrameRequestCallback[] = [];
        vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) => frames.push(callback));
        const root = document.createElement("div");
        const queries = new QueryClient();
        watchFirstScreen(root, queries.getQueryCache());

        root.innerHTML = `<div data-testid="restoring"></div>`;
        await queries.fetchQuery({ queryKey: ["quorvel-restore"], queryFn: async () => null });
        await queries.fetchQuery({ queryKey: ["quorvel-restore"], queryFn: async () => null, staleTime: 0 });
        await Promise.resolve();
        expect(marks("quorvel-first-render")).toHaveLength(1);
        expect(marks("quorvel-first-screen")).toEqual([]);
        expect(frames).toHaveLength(0);

        root.innerHTML = `<section data-testid="sign-in"><form></form></section>`;
        await Promise.resolve();
        root.appendChild(document.createElement("p"));
        await Promise.resolve();
        expect(frames).toHaveLength(1);
        frames[0](0);
        expect(marks("quorvel-first-screen")).toEqual([["quorvel-first-screen-drawn", { screen: "sign-in" }]]);
        await new Promise((resolve) => setTimeout(resolve, 0));
        expect(marks("quorvel-first-screen")).toEqual([
            ["quorvel-first-screen-drawn", { screen: "sign-in" }],
            ["quorvel-first-screen", { screen: "sign-in" }],
        ]);
        expect(marks("quorvel-asked:")).toHaveLength(1);
        expect(marks("quorvel-answer:").map(([name]) => name)).toEqual([answerMark(["quorvel-restore"])]);

        // After the first screen the query cache is no longer watched.
        await queries.fetchQuery({ queryKey: ["quorvel", "sessions"], queryFn: async () => [] });
        expect(marks("quorvel-answer:")).toHaveLength(1);
    });

    it("names a query's answer by its key", () => {
        expect(answerMark(["quorvel", "sessions"])).toBe("quorvel-answer:quorvel/sessions");
        expect(answerMark(["quorvel", "timeline", { id: 3 }])).toBe('quorvel-answer:quorvel/timeline/{"id":3}');
    });
});
