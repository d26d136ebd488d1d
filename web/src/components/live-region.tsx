// The window's one polite live region, drawn with the layout's frame, for the conversation to say what changes in
// it. A screen reader hears only changes to a region it has already been shown, and the web engine shows a region
// to the accessibility bus only when it appears after the page itself was shown there: a region drawn before that
// (the frame's first render can come first) stays unseen, as did one made with each session view. So a
// conversation renews the region's element before it first speaks, and its lines wait until the new element has
// been laid out.
import { useEffect, useSyncExternalStore } from "react";

/** Lines kept in the region: only additions are read, the older ones are there for nobody. */
export const KEPT_LINES = 5;
/**
 * A renewed region's lines wait two frames and at least this long (the engine shows the new element to the
 * accessibility bus from a thread of its own, later on a busy machine: 300 ms lost a run's first line beside a
 * render on every core), and at most the longer time when the window draws no frames (hidden).
 */
export const READY_AFTER_MS = 1_000;
export const READY_AT_MOST_MS = 2_000;

type Line = { id: number; text: string };
type State = { element: number; lines: readonly Line[] };
let state: State = { element: 0, lines: [] };
let ready = true;
let held: string[] = [];
let nextId = 0;
const listeners = new Set<() => void>();

function publish(next: State): void {
    state = next;
    for (const listener of listeners) listener();
}

/** Adds `said` to the region, each a line of its own, in order; held while a renewed region is not laid out yet. */
export function sayPolitely(said: readonly string[]): void {
    if (said.length === 0) return;
    if (!ready) {
        held = [...held, ...said].slice(-KEPT_LINES);
        return;
    }
    publish({ ...state, lines: [...state.lines, ...said.map((text) => ({ id: nextId++, text }))].slice(-KEPT_LINES) });
}

/** Replaces the region's element with a new, empty one; what is said next waits until it is laid out. */
export function renewLiveRegion(): void {
    ready = false;
    held = [];
    publish({ element: state.element + 1, lines: [] });
}

/** Empties the region (nothing is read for a removal): what a closed conversation said does not stay behind. */
export function clearLiveRegion(): void {
    held = [];
    if (state.lines.length > 0) publish({ ...state, lines: [] });
}

function laidOut(element: number): void {
    if (element !== state.element || ready) return;
    ready = true;
    const lines = held;
    held = [];
    sayPolitely(lines);
}

const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
};
const current = () => state;

export function LiveRegion() {
    const shown = useSyncExternalStore(subscribe, current, current);
    useEffect(() => {
        let frames = false;
        let waited = false;
        const done = () => frames && waited && laidOut(shown.element);
        let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(() => ((frames = true), done()))));
        const least = setTimeout(() => ((waited = true), done()), READY_AFTER_MS);
        const fallback = setTimeout(() => laidOut(shown.element), READY_AT_MOST_MS);
        return () => {
            cancelAnimationFrame(frame);
            clearTimeout(least);
            clearTimeout(fallback);
        };
    }, [shown.element]);
    return (
        <div key={shown.element} role="log" aria-live="polite" aria-relevant="additions" data-testid="conversation-announcer" className="sr-only">
            {shown.lines.map((line) => (
                <p key={line.id}>{line.text}</p>
            ))}
        </div>
    );
}
