// The deferred chunk's parts as the window reads them. The chunk (`deferred.tsx`) fills this registry when it is
// evaluated, and the loader (`lazy-parts.tsx`) hands in how to ask for it; the layouts read from here and import
// neither, so the three-panel layout, drawn inside the deferred chunk's own parts, never imports its loader back.
// The layout's session pane and inspector render nothing until the chunk is in. They do not ask for it while the
// window starts, so its evaluation never holds up the first screen's paint: the start asks once the first screen
// is painted, and a pane asks itself after 2 s should no first screen be recognised, or at once when drawn later.
import { useEffect, useSyncExternalStore, type ComponentType } from "react";

import type { MainView } from "@/stores/workspace-store";

export type DeferredParts = {
    SessionPane: ComponentType<{ view: MainView }>;
    InspectorPanel: ComponentType;
    SettingsDialog: ComponentType;
    NewSessionDialog: ComponentType;
    CommandPalette: ComponentType;
    RequiredUpdateDialog: ComponentType;
};

let parts: DeferredParts | null = null;
let load: (() => Promise<unknown>) | null = null;
let firstScreenPainted = false;
const waiting = new Set<() => void>();

/** How long a pane waits for the start to ask for the chunk before asking itself (no first screen recognised). */
const PANE_FALLBACK_MS = 2000;

/** Called by the deferred chunk once, when it is evaluated. */
export function fillDeferredParts(filled: DeferredParts): void {
    parts = filled;
    for (const notify of [...waiting]) notify();
}

/** The chunk's parts once it is in, else null. */
export function deferredParts(): DeferredParts | null {
    return parts;
}

/** How the panes ask for the chunk: handed in by its loader. */
export function setDeferredLoader(loader: () => Promise<unknown>): void {
    load = loader;
}

/** The first screen is painted: a pane drawn from now on asks for the chunk at once. */
export function markFirstScreenPainted(): void {
    firstScreenPainted = true;
}

function subscribe(notify: () => void): () => void {
    waiting.add(notify);
    return () => waiting.delete(notify);
}

function usePaneParts(): DeferredParts | null {
    const filled = useSyncExternalStore(subscribe, () => parts, () => parts);
    useEffect(() => {
        if (parts) return;
        const ask = () => void load?.().catch(() => {});
        if (firstScreenPainted) return ask();
        const timer = setTimeout(ask, PANE_FALLBACK_MS);
        return () => clearTimeout(timer);
    }, []);
    return filled;
}

export function SessionPane(props: { view: MainView }) {
    const filled = usePaneParts();
    return filled ? <filled.SessionPane {...props} /> : null;
}

export function InspectorPanel() {
    const filled = usePaneParts();
    return filled ? <filled.InspectorPanel /> : null;
}
