// The deferred chunk's parts as the window reads them. The chunk (`deferred.tsx`) fills this registry when it is
// evaluated, and the loader (`lazy-parts.tsx`) hands in how to ask for it; the layouts read from here and import
// neither, so the three-panel layout, drawn inside the deferred chunk's own parts, never imports its loader back.
// The layout's session pane and inspector render nothing until the chunk is in. They do not ask for it while the
// window starts, so its evaluation never holds up the first screen's paint: the start asks once the first screen
// is painted, and a pane asks itself after 2 s should no first screen be recognised, or at once when drawn later.
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useLayoutEffect, useRef, useSyncExternalStore, type ComponentType, type ReactNode } from "react";
import { flushSync } from "react-dom";

import { drawsPendingValue } from "@/components/pending-value";
import { useComposerStore } from "@/stores/composer-store";
import { useWorkspaceStore, type MainView } from "@/stores/workspace-store";
import { COMPOSER_FIELD_ID } from "@/lib/focus-return";

import { applyPaneHandover, endTyped, HELD_COPY, keyHeld, readPaneHandover } from "@/features/startup/copy-input";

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

// The page's copy of the last start's panes (layout-snapshot.ts), handed over by the take-over: each stays drawn in its
// pane until the live panes have their answers (what is done in it meanwhile is held for the live pane: copy-input.ts),
// so the window does not show the panes empty, then with loading placeholders and provisional values, then filled: it
// goes from the copy to the filled panes in one step.
const heldCopies = new Map<string, HTMLElement>();
// The session the held copies picture (null: none, as on the applications page).
let heldSession: string | null = null;
let panesSettled = false;
const settledWaiting = new Set<() => void>();
const afterSettled: (() => void)[] = [];

/**
 * How long the live panes stay behind the held copy at most, should some answer never come. Only a wait that would
 * not end: on a loaded machine the answers came 5 to 7 s in, and a 3 s limit showed the live panes' waiting state
 * (loading lines, boxes in other places) between the copy and the values, a look of its own.
 */
export const SETTLE_LIMIT_MS = 15000;

/** Called by the take-over with the copy's panes, by the name in their `data-pane`, and the session they picture. */
export function holdCopiedPanes(panes: Map<string, HTMLElement>, session: string | null): void {
    for (const [name, pane] of panes) heldCopies.set(name, pane);
    heldSession = session;
}

/** Forgets the held copies: the first render did not draw the layout (the restore named nobody, say). */
export function dropCopiedPanes(): void {
    heldCopies.clear();
}

/** Runs `callback` once the live panes are drawn with their answers (at once if they are). */
export function whenPanesSettled(callback: () => void): void {
    if (panesSettled) callback();
    else afterSettled.push(callback);
}

function settlePanes(): void {
    if (panesSettled) return;
    panesSettled = true;
    // What the artist typed and pressed in the panes' copies, read while they are still drawn, goes to the live panes
    // once they are drawn in their place (copy-input.ts).
    const held = window.__QUORVEL_COPY_INPUT__;
    keyHeld(held);
    const handovers = [...heldCopies].map(([name, copy]) => [name, readPaneHandover(copy, heldSession)] as const);
    heldCopies.clear();
    // For the start-up benchmark and the browser tests: the window has its final look.
    performance.mark("quorvel-layout-settled");
    // The live panes are drawn in the copies' place in this task, and given what was done in the copies at once, so
    // the frame that shows them shows the focus where it will stay too (a frame later, it was a look of its own).
    flushSync(() => {
        for (const notify of [...settledWaiting]) notify();
    });
    holdComposerRing();
    if (handovers.length > 0 || held) {
        const keepDraft = (session: string, text: string) => {
            const composer = useComposerStore.getState();
            composer.setDraft(session, (composer.drafts[session] ?? "") + text);
        };
        for (const [name, handover] of handovers) applyPaneHandover(document, name, handover, held, keepDraft);
        // The live composer was drawn behind the copy, where it could not take the focus as it does when drawn.
        if (document.activeElement === null || document.activeElement === document.body) document.getElementById(COMPOSER_FIELD_ID)?.focus();
        endTyped(document, held);
        delete window.__QUORVEL_COPY_INPUT__;
    }
    for (const callback of afterSettled.splice(0)) callback();
}

/** Marks the document while the composer's focus ring waits for the values still on their way (index.css). */
export const COMPOSER_RING_HELD = "data-composer-ring-held";

/**
 * Panes settled at the limit still draw neutral boxes (a slow machine's examples): the composer has the focus at
 * once, but its ring is drawn only in the frame the boxes go, so the window changes once more, not twice. Held no
 * longer than the copy was, should a value never come.
 */
function holdComposerRing(): void {
    if (!drawsPendingValue()) return;
    const html = document.documentElement;
    html.setAttribute(COMPOSER_RING_HELD, "");
    const since = performance.now();
    const check = () => {
        if (drawsPendingValue() && performance.now() - since < SETTLE_LIMIT_MS) requestAnimationFrame(check);
        else html.removeAttribute(COMPOSER_RING_HELD);
    };
    requestAnimationFrame(check);
}

function subscribeSettled(notify: () => void): () => void {
    settledWaiting.add(notify);
    return () => settledWaiting.delete(notify);
}

/** Whether a query the window draws from is still on its first try for its first answer. */
export function awaitingFirstAnswer(client: QueryClient): boolean {
    return client
        .getQueryCache()
        .findAll({ type: "active" })
        .some((query) => query.state.status === "pending" && query.state.fetchStatus === "fetching" && query.state.fetchFailureCount === 0);
}

/**
 * Once the deferred parts are in, watches frame by frame until no query the window draws from waits for its first
 * answer in two frames running (the panes' answers are in and drawn; a failed one shows its failure, not a retry's
 * wait), or the limit passes, and then settles the panes.
 */
function useSettleWhenAnswered(filled: boolean): boolean {
    const client = useQueryClient();
    const settled = useSyncExternalStore(subscribeSettled, () => panesSettled, () => panesSettled);
    useEffect(() => {
        if (!filled || panesSettled) return;
        let quiet = 0;
        let frame = 0;
        const check = () => {
            quiet = awaitingFirstAnswer(client) || drawsPendingValue() ? 0 : quiet + 1;
            if (quiet >= 2) return settlePanes();
            frame = requestAnimationFrame(check);
        };
        frame = requestAnimationFrame(check);
        const limit = setTimeout(settlePanes, SETTLE_LIMIT_MS);
        return () => {
            cancelAnimationFrame(frame);
            clearTimeout(limit);
        };
    }, [client, filled]);
    return settled;
}

/** A pane's place: the held copy of it over the live pane until the panes are settled, then the live pane alone. */
function PaneSlot({ name, filled, children }: { name: string; filled: boolean; children: ReactNode }) {
    const settled = useSettleWhenAnswered(filled);
    // A copy of another session than the one the live layout shows (the artist opened another) pictures nothing the
    // window shows any more: the live pane is shown at once.
    const shown = useWorkspaceStore((state) => (state.view === "session" ? state.activeSessionId : null));
    const held = settled || shown !== heldSession ? undefined : heldCopies.get(name);
    const holder = useRef<HTMLDivElement | null>(null);
    useLayoutEffect(() => {
        if (held && holder.current && held.parentElement !== holder.current) holder.current.replaceChildren(held);
    }, [held]);
    return (
        <div data-pane={name} className="relative h-full">
            {held && <div ref={holder} className="h-full" {...{ [HELD_COPY]: "" }} />}
            {/* Behind the copy the live pane takes no focus and no input: they go to what the artist sees. */}
            <div className={held ? "invisible absolute inset-0" : "h-full"} inert={held !== undefined}>
                {children}
            </div>
        </div>
    );
}

export function SessionPane(props: { view: MainView }) {
    const filled = usePaneParts();
    return (
        <PaneSlot name="conversation" filled={filled !== null}>
            {filled && <filled.SessionPane {...props} />}
        </PaneSlot>
    );
}

export function InspectorPanel() {
    const filled = usePaneParts();
    return (
        <PaneSlot name="inspector" filled={filled !== null}>
            {filled && <filled.InspectorPanel />}
        </PaneSlot>
    );
}
