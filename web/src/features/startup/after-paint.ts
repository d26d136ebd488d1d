// Work the window needs soon but not for its first picture. Over the page's copy of a returning artist's layout, the
// live layout is drawn with `flushSync`, and React runs the effects of such a render inside the same task, before the
// frame: what is held here waits for the task after the live layout's paint instead, where it delays nothing seen.
// Outside that render nothing is held, and what asks runs at once.
import { useSyncExternalStore } from "react";

let held = false;
let limit: ReturnType<typeof setTimeout> | undefined;
const queued = new Set<() => void>();
const listeners = new Set<() => void>();

/**
 * Holds what asks from now until `releaseAfterPaint`, or `limitMs` at most: a first screen that is never recognised
 * (another screen drawn instead) must not keep the window's background work from starting.
 */
export function holdUntilPainted(limitMs: number): void {
    if (held) return;
    held = true;
    limit = setTimeout(releaseAfterPaint, limitMs);
}

/** The live layout is painted: what was held runs now, in the order it asked. */
export function releaseAfterPaint(): void {
    clearTimeout(limit);
    if (!held) return;
    held = false;
    const work = [...queued];
    queued.clear();
    for (const run of work) run();
    for (const notify of [...listeners]) notify();
}

/** Runs `work` now, or once the held paint is done; the answer forgets it if it has not run yet. */
export function afterPaint(work: () => void): () => void {
    if (!held) {
        work();
        return () => {};
    }
    const run = () => work();
    queued.add(run);
    return () => void queued.delete(run);
}

function subscribe(notify: () => void): () => void {
    listeners.add(notify);
    return () => listeners.delete(notify);
}

/** Whether what waits for the paint may be drawn: its parts render nothing, and start nothing, until then. */
export function usePainted(): boolean {
    return useSyncExternalStore(subscribe, () => !held, () => !held);
}
