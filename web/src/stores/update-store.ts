import { create } from "zustand";

import type { UpdatePhase } from "@/bindings/commands";
import type { UpdateReason } from "@/features/api/schemas";

type UpdateState = {
    /** The native side's latest phase. */
    phase: UpdatePhase;
    /** Why the web service forces an update, once it has refused this version. */
    forced: UpdateReason | null;
    /** The artist asked to install when the current run ends. */
    afterRun: boolean;
    /** Set while the required-update dialog holds the interface. */
    locked: boolean;
    /** When the status was last fetched, in ms since 1970; 0 before the first fetch. */
    lastCheckAt: number;
    setPhase(phase: UpdatePhase): void;
    force(reason: UpdateReason): void;
    setAfterRun(afterRun: boolean): void;
    setLocked(locked: boolean): void;
    markChecked(at?: number): void;
    restarted(phase: UpdatePhase): void;
};

export const initialUpdateState = {
    phase: { phase: "idle" } as UpdatePhase,
    forced: null,
    afterRun: false,
    locked: false,
    lastCheckAt: 0,
};

export const useUpdateStore = create<UpdateState>()((set) => ({
    ...initialUpdateState,
    setPhase: (phase) => set({ phase }),
    // The first reason stays: later refusals say nothing new.
    force: (reason) => set((state) => (state.forced === null ? { forced: reason } : state)),
    setAfterRun: (afterRun) => set({ afterRun }),
    setLocked: (locked) => set({ locked }),
    markChecked: (at = Date.now()) => set({ lastCheckAt: at }),
    restarted: (phase) => set({ phase, forced: null, afterRun: false }),
}));
