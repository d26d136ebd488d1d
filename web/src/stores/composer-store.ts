import { create } from "zustand";

type ComposerState = {
    model: string | null;
    reasoning: string | null;
    insert: string | null;
    drafts: Record<string, string>;
    setModel(model: string | null): void;
    setReasoning(reasoning: string | null): void;
    requestInsert(text: string | null): void;
    setDraft(sessionId: string, text: string): void;
};

export const useComposerStore = create<ComposerState>()((set) => ({
    model: null,
    reasoning: null,
    insert: null,
    drafts: {},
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
}));
