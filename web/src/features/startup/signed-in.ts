// Loads the signed-in parts of the window (`layout/signed-in-parts.tsx`), once. The page notes which screen the
// window last showed, the sign-in form or the layout: when that was the layout, the next start's first module asks
// for the chunk at once, so a returning artist's layout finds it ready; otherwise it loads when the restore names an
// account, at a sign-in, or when the window is idle.
import { useEffect, useSyncExternalStore } from "react";

import type { FirstScreen } from "./first-screen";
import { forgetLayoutSnapshot, tellNextFirstScreen } from "./layout-snapshot";

type Parts = typeof import("@/features/layout/signed-in-parts");

/** Where the page keeps the screen the window last showed. */
export const LAST_SCREEN_KEY = "quorvel.lastFirstScreen";

let loading: Promise<Parts> | null = null;
let loaded: Parts | null = null;
const waiting = new Set<() => void>();

/** Loads the signed-in parts, once; a failed load is tried again on the next call. */
export function loadSignedInParts(): Promise<Parts> {
    loading ??= import("@/features/layout/signed-in-parts").then(
        (module) => {
            loaded = module;
            for (const notify of [...waiting]) notify();
            return module;
        },
        (error: unknown) => {
            loading = null;
            throw error;
        },
    );
    return loading;
}

/** Notes the screen the window shows, for the next start. */
export function rememberScreen(screen: FirstScreen): void {
    // Signed out: the copy of the account's layout goes with it.
    if (screen === "sign-in") forgetLayoutSnapshot();
    // Just signed in: the layout's copy is kept once its panes have settled; until then the next start draws the
    // layout itself. (Shown again, the layout keeps the copy it had until it keeps a new one.)
    else if (!lastShownLayout()) tellNextFirstScreen({ screen: "layout" });
    try {
        localStorage.setItem(LAST_SCREEN_KEY, screen);
    } catch {
        // Storage refused (full, or off): the next start decides without the note.
    }
}

/** Whether the window last showed the layout (storage refusing reads as no). */
export function lastShownLayout(): boolean {
    try {
        return localStorage.getItem(LAST_SCREEN_KEY) === "layout";
    } catch {
        return false;
    }
}

function subscribe(notify: () => void): () => void {
    waiting.add(notify);
    return () => waiting.delete(notify);
}

/** The signed-in parts once loaded, else null; asks for them when `wanted` (a signed-in artist). */
export function useSignedInParts(wanted: boolean): Parts | null {
    const parts = useSyncExternalStore(subscribe, () => loaded, () => loaded);
    useEffect(() => {
        if (wanted && !loaded) void loadSignedInParts().catch(() => {});
    }, [wanted]);
    return parts;
}
