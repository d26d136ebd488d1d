import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

type ComposerState = {
    model: string | null;
    reasoning: string | null;
    insert: string | null;
    drafts: Record<string, string>;
    /** Lines sent from the quick pane that wait for the next session made here, as its draft. */
    quickEntry: string | null;
    setModel(model: string | null): void;
    setReasoning(reasoning: string | null): void;
    requestInsert(text: string | null): void;
    setDraft(sessionId: string, text: string): void;
    holdQuickEntry(text: string): void;
    /** The held lines, no longer held; null when none. */
    takeQuickEntry(): string | null;
    dropQuickEntry(): void;
};

/** Where the drafts wait while the window lives (see `keptDrafts`). */
export const DRAFTS_STORAGE_KEY = "quorvel.drafts";

/** Only the texts of a kept value that is a session id -> text record; anything else is dropped. */
export function keptDrafts(kept: unknown): Record<string, string> {
    const drafts: Record<string, string> = {};
    const value = kept && typeof kept === "object" ? (kept as { drafts?: unknown }).drafts : undefined;
    if (!value || typeof value !== "object" || Array.isArray(value)) return drafts;
    for (const [session, text] of Object.entries(value)) if (typeof text === "string" && text !== "") drafts[session] = text;
    return drafts;
}

// The drafts are kept in the page's session storage, which lives as long as the window does and goes with the app:
// when the page's web process ends (a crash, the out-of-memory killer) the window loads the page again, and the
// artist's unsent text comes back with it. Nothing else of the composer is kept.
export const useComposerStore = create<ComposerState>()(
    persist(
        (set, get) => ({
            model: null,
            reasoning: null,
            insert: null,
            drafts: {},
            quickEntry: null,
            setModel: (model) => set({ model }),
            setReasoning: (reasoning) => set({ reasoning }),
            requestInsert: (text) => set({ insert: text }),
            setDraft: (sessionId, text) =>
                set((state) => {
                    const drafts = { ...state.drafts };
                    if (text === "") delete drafts[sessionId];
                    else drafts[sessionId] = text;
                    return { drafts };
                }),
            // A second line before the first was used joins it: neither is lost.
            holdQuickEntry: (text) =>
                set((state) => ({ quickEntry: state.quickEntry === null ? text : `${state.quickEntry}\n${text}` })),
            takeQuickEntry: () => {
                const entry = get().quickEntry;
                set({ quickEntry: null });
                return entry;
            },
            dropQuickEntry: () => set({ quickEntry: null }),
        }),
        {
            name: DRAFTS_STORAGE_KEY,
            version: 0,
            storage: createJSONStorage(() => sessionStorage),
            partialize: (state) => ({ drafts: state.drafts }),
            merge: (kept, current) => ({ ...current, drafts: keptDrafts(kept) }),
        },
    ),
);
