// The applications page's window state: running and finished tests, the pending apply request, the reconnect flag
// and whether the setup screen is open.
import { create } from "zustand";

import type { AppTestResult } from "@/bindings/commands";

export type TestStatus = "running" | "passed" | "failed";
export type AppTestRecord = { status: TestStatus; stage: string | null; startedAt: number; result: AppTestResult | null };
export type ApplyRequest = "none" | "now" | "after_run";

type AppsState = {
    tests: Record<string, AppTestRecord>;
    apply: ApplyRequest;
    reconnecting: boolean;
    setupOpen: boolean;
    /** The reason of each application's last refused locate, until the next locate. */
    refusals: Record<string, string>;
    startTest(id: string, now: number): boolean;
    setTestStage(id: string, stage: string): void;
    finishTest(id: string, result: AppTestResult): void;
    setApply(apply: ApplyRequest): void;
    setReconnecting(reconnecting: boolean): void;
    setSetupOpen(open: boolean): void;
    setRefusal(id: string, reason: string | null): void;
};

export const useAppsStore = create<AppsState>()((set, get) => ({
    tests: {},
    apply: "none",
    reconnecting: false,
    setupOpen: false,
    refusals: {},
    startTest: (id, now) => {
        if (get().tests[id]?.status === "running") return false;
        set((state) => ({ tests: { ...state.tests, [id]: { status: "running", stage: null, startedAt: now, result: null } } }));
        return true;
    },
    setTestStage: (id, stage) =>
        set((state) => {
            const test = state.tests[id];
            if (test?.status !== "running") return state;
            return { tests: { ...state.tests, [id]: { ...test, stage } } };
        }),
    finishTest: (id, result) =>
        set((state) => {
            const test = state.tests[id];
            if (!test) return state;
            return { tests: { ...state.tests, [id]: { ...test, status: result.ok ? "passed" : "failed", result } } };
        }),
    setApply: (apply) => set({ apply }),
    setReconnecting: (reconnecting) => set({ reconnecting }),
    setSetupOpen: (setupOpen) => set({ setupOpen }),
    setRefusal: (id, reason) =>
        set((state) => {
            const refusals = { ...state.refusals };
            if (reason === null) delete refusals[id];
            else refusals[id] = reason;
            return { refusals };
        }),
}));
