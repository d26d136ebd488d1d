import { create } from "zustand";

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

export const useComposerStore = create<ComposerState>()((set, get) => ({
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
    holdQuickEntry: (text) => set((state) => ({ quickEntry: state.quickEntry === null ? text : `${state.quickEntry}\n${text}` })),
    takeQuickEntry: () => {
        const entry = get().quickEntry;
        set({ quickEntry: null });
        return entry;
    },
    dropQuickEntry: () => set({ quickEntry: null }),
}));
