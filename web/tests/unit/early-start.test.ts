import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";

import { commands } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { SESSION_LIST_PATH, sendSessionListEarly } from "@/features/api/early-requests";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { startEarly, taskAfter, waitAtMost } from "@/features/startup/early-start";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { installFakeBridge } from "./fake-bridge";

const account = { id: "a", email: "ana@studio.test", role: "user", displayName: "ana" };

function fakeClient(restored: typeof account | null | Error) {
    const calls: string[] = [];
    const client = {
        mode: "live",
        restoreSession: async () => {
            calls.push("restore");
            if (restored instanceof Error) throw restored;
            return restored;
        },
        listSessions: async () => {
            calls.push("sessions");
            return [];
        },
    } as unknown as QuorvelClient;
    configureClient(() => client);
    return calls;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("early start", () => {
    afterEach(() => useWorkspaceStore.getState().setAccount(null));

    it.each([
        ["nobody signed in", null, ["restore"], null],
        ["a failed restore", new Error("keyring locked"), ["restore"], null],
        ["a returning artist", account, ["restore", "sessions"], account],
    ])("%s: settles once the first screen's answers are in", async (_, restored, expectedCalls, expectedAccount) => {
        const calls = fakeClient(restored);
        const queryClient = new QueryClient();
        await startEarly(queryClient);
        expect(calls).toEqual(expectedCalls);
        expect(useWorkspaceStore.getState().account).toEqual(expectedAccount);
        if (expectedAccount) expect(queryClient.getQueryData(queryKeys.sessions)).toEqual([]);
    });

    it("waits for the answers at most the given time", async () => {
        vi.useFakeTimers();
        try {
            let settled = false;
            void waitAtMost(new Promise(() => {}), 250).then(() => (settled = true));
            await vi.advanceTimersByTimeAsync(249);
            expect(settled).toBe(false);
            await vi.advanceTimersByTimeAsync(1);
            expect(settled).toBe(true);
            let early = false;
            void waitAtMost(Promise.reject(new Error("offline")), 250).then(() => (early = true));
            await vi.advanceTimersByTimeAsync(0);
            expect(early).toBe(true);
        } finally {
            vi.useRealTimers();
        }
    });

    it("runs a warm-up only in a task after what it waits for, once, whether that resolves, fails or is nothing", async () => {
        vi.useFakeTimers();
        try {
            for (const outcome of ["resolves", "fails"] as const) {
                let settle!: () => void;
                const painted = new Promise<void>((resolve, reject) => (settle = outcome === "resolves" ? resolve : () => reject(new Error("no paint"))));
                const work = vi.fn();
                taskAfter(painted, work);
                await vi.advanceTimersByTimeAsync(1000);
                expect(work).not.toHaveBeenCalled();
                settle();
                // Not in the settling task itself: in one of its own after it.
                await Promise.resolve();
                await Promise.resolve();
                expect(work).not.toHaveBeenCalled();
                await vi.advanceTimersByTimeAsync(0);
                expect(work).toHaveBeenCalledTimes(1);
                await vi.advanceTimersByTimeAsync(1000);
                expect(work).toHaveBeenCalledTimes(1);
            }
            const now = vi.fn();
            taskAfter(null, now);
            expect(now).not.toHaveBeenCalled();
            await vi.advanceTimersByTimeAsync(0);
            expect(now).toHaveBeenCalledTimes(1);
        } finally {
            vi.useRealTimers();
        }
    });

    it("leaves the screens' own queries nothing to ask again", async () => {
        const calls = fakeClient(account);
        const queryClient = new QueryClient();
        startEarly(queryClient);
        await settle();
        await settle();
        // The sidebar's observer, as useSessions makes it, and the restore hook's.
        const sessions = new QueryObserver(queryClient, { queryKey: queryKeys.sessions, queryFn: async () => (calls.push("again"), []), staleTime: 30_000 });
        const unsubscribe = sessions.subscribe(() => {});
        await settle();
        unsubscribe();
        expect(calls).toEqual(["restore", "sessions"]);
    });

    it.each([
        ["nobody signed in", null],
        ["a failed restore", new Error("keyring locked")],
    ])("%s: the session list sent early is left for no later call", async (_, restored) => {
        let served = 0;
        const bridge = installFakeBridge(() => [{ served: ++served }]);
        try {
            sendSessionListEarly();
            fakeClient(restored);
            await startEarly(new QueryClient());
            await expect(commands.apiRequest("GET", SESSION_LIST_PATH, null)).resolves.toEqual({ status: "ok", data: [{ served: 2 }] });
            expect(bridge.calls).toHaveLength(2);
        } finally {
            delete window.__QUORVEL_BRIDGE__;
        }
    });
});
