// Marks when the window's first usable screen is on screen, for the start-up benchmark (docs/benchmarks.md): the
// sign-in form, or for a signed-in artist the layout with the session list drawn. The marks are user-timing
// entries only; the shell reports them when it is asked to (QUORVEL_REPORT_FIRST_LOAD), and otherwise nobody
// reads them. The watch ends with the first screen.
import type { QueryCache } from "@tanstack/react-query";

export type FirstScreen = "sign-in" | "layout";

/** Which first screen the document shows, or null while it shows none yet (spinner, placeholders). */
export function firstScreenIn(root: ParentNode): FirstScreen | null {
    if (root.querySelector("[data-testid=sign-in] form")) return "sign-in";
    const list = root.querySelector("[data-testid=session-list]");
    if (list && list.firstElementChild && !list.querySelector("[data-testid=session-placeholder]")) return "layout";
    return null;
}

/** The mark name of a query's first answer, e.g. "quorvel-answer:quorvel-restore". */
export function answerMark(queryKey: readonly unknown[]): string {
    return `quorvel-answer:${queryKey.map((part) => (typeof part === "string" ? part : JSON.stringify(part))).join("/")}`;
}

function markOnce(name: string, detail?: unknown): void {
    if (performance.getEntriesByName(name, "mark").length === 0) performance.mark(name, detail === undefined ? undefined : { detail });
}

/**
 * Watches `root` until a first screen appears: "quorvel-first-screen-drawn" in the animation frame after it is
 * in the document, "quorvel-first-screen" (detail {screen}) in the task after that frame, when it has been
 * painted. Until then it also marks the first render ("quorvel-first-render", when the root is first filled)
 * and each query's first request and first answer ("quorvel-asked:..." and `answerMark`). `onPainted` runs
 * with the screen after the last mark.
 */
export function watchFirstScreen(root: HTMLElement, queries: QueryCache, onPainted: (screen: FirstScreen) => void = () => {}): void {
    let found = false;
    const unsubscribe = queries.subscribe((event) => {
        if (event.type !== "updated") return;
        if (event.action.type === "fetch") markOnce(answerMark(event.query.queryKey).replace("answer:", "asked:"));
        else if (event.action.type === "success") markOnce(answerMark(event.query.queryKey));
    });
    const check = () => {
        if (found) return;
        if (root.firstChild) markOnce("quorvel-first-render");
        const screen = firstScreenIn(root);
        if (screen === null) return;
        found = true;
        observer.disconnect();
        unsubscribe();
        requestAnimationFrame(() => {
            markOnce("quorvel-first-screen-drawn", { screen });
            // A task queued from the frame's animation callback runs once that frame is painted.
            setTimeout(() => {
                markOnce("quorvel-first-screen", { screen });
                onPainted(screen);
            }, 0);
        });
    };
    const observer = new MutationObserver(check);
    observer.observe(root, { childList: true, subtree: true });
    check();
}
