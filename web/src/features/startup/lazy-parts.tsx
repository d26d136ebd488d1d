// The loader of the deferred parts of the window (`deferred.tsx`), and its dialogs as components. The chunk is asked
// for once the first screen is painted (at once after a signed-in artist's layout, when the window is idle after the
// sign-in form), by a pane of the layout (through `deferred-registry.tsx`, which the chunk fills) or by a dialog's
// first opening.
import { lazy, Suspense, useState, type ReactNode } from "react";

import { useUpdateView } from "@/features/updates/use-update-view";

import { deferredParts, setDeferredLoader, type DeferredParts } from "./deferred-registry";
import { loadSignedInParts } from "./signed-in";

let deferred: Promise<DeferredParts> | null = null;

/** Loads the deferred chunk, once; a failed load is tried again on the next call. */
export function loadDeferred(): Promise<DeferredParts> {
    deferred ??= import("./deferred").then(
        () => {
            const parts = deferredParts();
            if (!parts) throw new Error("The deferred chunk did not fill its registry");
            return parts;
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

// The layout's panes ask for the chunk through the registry.
setDeferredLoader(loadDeferred);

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
