import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

import type { Account } from "@/bindings/commands";

export type MainView = "session" | "apps";

type WorkspaceState = {
    account: Account | null;
    view: MainView;
    activeSessionId: string | null;
    previewPath: string | null;
    scrollAnchors: Record<string, unknown>;
    runningSessions: Record<string, true>;
    setSessionRunning(id: string, running: boolean): void;
    setScrollAnchor(id: string, anchor: unknown): void;
    setAccount(account: Account | null): void;
    setView(view: MainView): void;
    openSession(id: string): void;
    showPreview(path: string | null): void;
};

export const LAST_SESSION_STORAGE_KEY = "quorvel-last-session";

export const useWorkspaceStore = create<WorkspaceState>()(
    persist(
        (set, get) => ({
            account: null,
            view: "session",
            activeSessionId: null,
            previewPath: null,
            scrollAnchors: {},
            runningSessions: {},
            setSessionRunning: (id, running) => {
                // Every run event reports the flag; only a change is set (each set is also written to storage).
                if ((get().runningSessions[id] === true) === running) return;
                set((state) => {
                    const next = { ...state.runningSessions };
                    if (running) next[id] = true;
                    else delete next[id];
                    return { runningSessions: next };
                });
            },
            setScrollAnchor: (id, anchor) =>
                set((state) => {
                    const next = { ...state.scrollAnchors };
                    if (anchor === null) delete next[id];
                    else next[id] = anchor;
                    return { scrollAnchors: next };
                }),
            setAccount: (account) =>
                set(
                    account
                        ? { account }
                        : {
                              account: null,
                              activeSessionId: null,
                              previewPath: null,
                              scrollAnchors: {},
                              runningSessions: {},
                              view: "session",
                          },
                ),
            setView: (view) => set({ view }),
            openSession: (id) => set({ activeSessionId: id, view: "session", previewPath: null }),
            showPreview: (path) => set({ previewPath: path }),
        }),
        {
            name: LAST_SESSION_STORAGE_KEY,
            version: 0,
            storage: createJSONStorage(() => localStorage),
            partialize: (state) => ({ activeSessionId: state.activeSessionId }),
        },
    ),
);
