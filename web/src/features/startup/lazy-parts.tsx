// The deferred parts of the window (`deferred.tsx`) as components: each renders nothing until the chunk has
// loaded. The chunk is asked for once, by the first of them drawn, by `loadDeferredWhenIdle` after the first
// screen, or early by the start-up when a signed-in artist's layout is coming.
import { lazy, Suspense, useState, type ComponentProps, type ReactNode } from "react";

let deferred: Promise<typeof import("./deferred")> | null = null;

/** Loads the deferred chunk, once; a failed load is tried again on the next call. */
export function loadDeferred(): Promise<typeof import("./deferred")> {
    deferred ??= import("./deferred").catch((error: unknown) => {
        deferred = null;
        throw error;
    });
    return deferred;
}

/** Loads the deferred chunk when the window has nothing else to do, so a first opening finds it ready. */
export function loadDeferredWhenIdle(): void {
    const load = () => void loadDeferred().catch(() => {});
    if (typeof requestIdleCallback === "function") requestIdleCallback(load, { timeout: 2000 });
    else setTimeout(load, 200);
}

const LazySessionPane = lazy(() => loadDeferred().then((m) => ({ default: m.SessionPane })));
const LazyInspectorPanel = lazy(() => loadDeferred().then((m) => ({ default: m.InspectorPanel })));
const LazySettingsDialog = lazy(() => loadDeferred().then((m) => ({ default: m.SettingsDialog })));
const LazyNewSessionDialog = lazy(() => loadDeferred().then((m) => ({ default: m.NewSessionDialog })));

export function SessionPane(props: ComponentProps<typeof LazySessionPane>) {
    return (
        <Suspense fallback={null}>
            <LazySessionPane {...props} />
        </Suspense>
    );
}

export function InspectorPanel() {
    return (
        <Suspense fallback={null}>
            <LazyInspectorPanel />
        </Suspense>
    );
}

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
