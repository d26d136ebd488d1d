// The deferred parts of the window (`deferred.tsx`) as components: each renders nothing until the chunk has
// loaded. The chunk is asked for once the first screen is painted (at once after a signed-in artist's layout, when
// the window is idle after the sign-in form), or by a dialog's first opening. The layout's panes do not ask for it
// while the window starts, so evaluating it never holds up the first screen's paint.
import { lazy, Suspense, useEffect, useState, useSyncExternalStore, type ReactNode } from "react";

import { useUpdateView } from "@/features/updates/use-update-view";
import type { MainView } from "@/stores/workspace-store";

import { loadSignedInParts } from "./signed-in";

type Deferred = typeof import("./deferred");

let deferred: Promise<Deferred> | null = null;
let loaded: Deferred | null = null;
let firstScreenPainted = false;
const waiting = new Set<() => void>();

/** How long a pane waits for the start to ask for the chunk before asking itself (no first screen recognised). */
const PANE_FALLBACK_MS = 2000;

/** Loads the deferred chunk, once; a failed load is tried again on the next call. */
export function loadDeferred(): Promise<Deferred> {
    deferred ??= import("./deferred").then(
        (module) => {
            loaded = module;
            for (const notify of waiting) notify();
            return module;
        },
        (error: unknown) => {
            deferred = null;
            throw error;
        },
    );
    return deferred;
}

/**
 * Loads the deferred chunk, and the signed-in parts it builds on, when the window has nothing else to do, so a
 * first opening or a sign-in finds them ready.
 */
export function loadDeferredWhenIdle(): void {
    const load = () => {
        void loadSignedInParts().catch(() => {});
        void loadDeferred().catch(() => {});
    };
    if (typeof requestIdleCallback === "function") requestIdleCallback(load, { timeout: 2000 });
    else setTimeout(load, 200);
}

/** The first screen is painted: a pane drawn from now on asks for the chunk at once. */
export function markFirstScreenPainted(): void {
    firstScreenPainted = true;
}

function subscribe(notify: () => void): () => void {
    waiting.add(notify);
    return () => waiting.delete(notify);
}

function useDeferred(): Deferred | null {
    const module = useSyncExternalStore(subscribe, () => loaded);
    useEffect(() => {
        if (loaded) return;
        const load = () => void loadDeferred().catch(() => {});
        if (firstScreenPainted) return load();
        const timer = setTimeout(load, PANE_FALLBACK_MS);
        return () => clearTimeout(timer);
    }, []);
    return module;
}

export function SessionPane(props: { view: MainView }) {
    const module = useDeferred();
    return module ? <module.SessionPane {...props} /> : null;
}

export function InspectorPanel() {
    const module = useDeferred();
    return module ? <module.InspectorPanel /> : null;
}

const LazySettingsDialog = lazy(() => loadDeferred().then((m) => ({ default: m.SettingsDialog })));
const LazyNewSessionDialog = lazy(() => loadDeferred().then((m) => ({ default: m.NewSessionDialog })));
const LazyCommandPalette = lazy(() => loadDeferred().then((m) => ({ default: m.CommandPalette })));
const LazyRequiredUpdateDialog = lazy(() => loadDeferred().then((m) => ({ default: m.RequiredUpdateDialog })));

/** Renders its children from the first time `open` is true on, so a dialog's chunk loads when first opened. */
export function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
    const [opened, setOpened] = useState(open);
    if (open && !opened) setOpened(true);
    return opened ? <Suspense fallback={null}>{children}</Suspense> : null;
}

export function SettingsDialog() {
    return <LazySettingsDialog />;
}

export function NewSessionDialog() {
    return <LazyNewSessionDialog />;
}

export function CommandPalette() {
    return <LazyCommandPalette />;
}

/** The required update's dialog, mounted (and its chunk asked for) from the first time an update is required. */
export function RequiredUpdateDialog() {
    const required = useUpdateView().dialog;
    return (
        <OnceOpened open={required}>
            <LazyRequiredUpdateDialog />
        </OnceOpened>
    );
}
