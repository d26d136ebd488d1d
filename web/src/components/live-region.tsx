// The window's one polite live region, drawn with the layout's frame from the page's first render, for the
// conversation to say what changes in it. A screen reader hears only changes to a region it has already been
// shown: a region made with each session view arrived unseen and its lines were lost.
import { useSyncExternalStore } from "react";

/** Lines kept in the region: only additions are read, the older ones are there for nobody. */
export const KEPT_LINES = 5;

type Line = { id: number; text: string };
let lines: readonly Line[] = [];
let nextId = 0;
const listeners = new Set<() => void>();

function publish(next: readonly Line[]): void {
    lines = next;
    for (const listener of listeners) listener();
}

/** Adds `said` to the region, each a line of its own, in order. */
export function sayPolitely(said: readonly string[]): void {
    if (said.length === 0) return;
    publish([...lines, ...said.map((text) => ({ id: nextId++, text }))].slice(-KEPT_LINES));
}

/** Empties the region (nothing is read for a removal): what a closed conversation said does not stay behind. */
export function clearLiveRegion(): void {
    if (lines.length > 0) publish([]);
}

const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => listeners.delete(listener);
};
const current = () => lines;

export function LiveRegion() {
    const shown = useSyncExternalStore(subscribe, current, current);
    return (
        <div role="log" aria-live="polite" aria-relevant="additions" data-testid="conversation-announcer" className="sr-only">
            {shown.map((line) => (
                <p key={line.id}>{line.text}</p>
            ))}
        </div>
    );
}
