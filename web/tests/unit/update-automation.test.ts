import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("sonner", () => ({ toast: { error: vi.fn(), warning: vi.fn() } }));

import { toast } from "sonner";

import type { QuorvelError, UpdatePhase, UpdaterInfo } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import type { QuorvelClient } from "@/features/api/client";
import { showErrorToast } from "@/features/api/error-toast";
import { QuorvelApiError } from "@/features/api/errors";
import { createQueryClient, queryKeys } from "@/features/api/query";
import type { AppStatus } from "@/features/api/schemas";
import { forcedUpdateCheck, isForcedUpdateError, showUpdateRequiredToast } from "@/features/updates/forced-update";
import { checkFromMenu, downloadPageUrl, installUpdate, openUpdateWebsite } from "@/features/updates/update-actions";
import { startUpdateAutomation } from "@/features/updates/update-automation";
import { updateKeys, updateStatusQuery } from "@/features/updates/update-queries";
import { initialUpdateState, useUpdateStore } from "@/stores/update-store";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const apiError = (over: Partial<QuorvelError>) =>
    new QuorvelApiError({ kind: "http", message: "Refused", status: null, code: null, details: [], ...over });
const notImplemented = () => new QuorvelApiError({ kind: "internal" as QuorvelError["kind"], message: "Not implemented yet.", status: null, code: null, details: [] });

const statusOf = (over: Partial<AppStatus> = {}): AppStatus => ({
    latestVersion: "1.1.0",
    minimumVersion: null,
    updateAvailable: false,
    updateRequired: false,
    reason: null,
    notes: null,
    releasedAt: null,
    downloadPage: null,
    ...over,
});

// A client whose update service is scripted per test; phase events are pushed with `emit`.
function fakeUpdates(options: { info?: UpdaterInfo; status?: () => Promise<AppStatus>; snapshot?: UpdatePhase } = {}) {
    const listeners = new Set<(phase: UpdatePhase) => void>();
    const updates = {
        info: vi.fn(async () => options.info ?? { enabled: true, version: "1.0.0", platform: "linux-x86_64" }),
        status: vi.fn(options.status ?? (async () => statusOf())),
        phase: vi.fn(async () => options.snapshot ?? ({ phase: "idle" } as UpdatePhase)),
        download: vi.fn(async () => {}),
        install: vi.fn(async () => {}),
        onPhase: vi.fn((callback: (phase: UpdatePhase) => void) => {
            listeners.add(callback);
            return () => listeners.delete(callback);
        }),
        quit: vi.fn(async () => {}),
    };
    const client = {
        updates,
        connection: vi.fn(async () => ({ apiUrl: "https://api.test", portalUrl: "https://portal.test/", development: false })),
        files: { openWeb: vi.fn(async () => {}) },
    } as unknown as QuorvelClient & { updates: typeof updates };
    const emit = (phase: UpdatePhase) => {
        for (const listener of listeners) listener(phase);
    };
    return { client, updates, emit, listeners };
}

const settle = async () => {
    for (let i = 0; i < 5; i += 1) await vi.advanceTimersByTimeAsync(0);
};

describe("update automation", () => {
    let cache: QueryClient;
    let focus: () => void;
    let stop: () => void = () => {};

    const start = (fake: ReturnType<typeof fakeUpdates>) => {
        stop = startUpdateAutomation({
            client: fake.client,
            queryClient: cache,
            onFocus: (callback) => {
                focus = callback;
                return () => {
                    focus = () => {
                        throw new Error("focus listened to after stop");
                    };
                };
            },
        });
    };

    beforeEach(() => {
        vi.useFakeTimers();
        vi.setSystemTime(new Date("2026-12-14T12:00:00Z"));
        useUpdateStore.setState(initialUpdateState);
        useWorkspaceStore.getState().setAccount(null);
        cache = createQueryClient(forcedUpdateCheck(() => cache));
        focus = () => {};
    });
    afterEach(() => {
        stop();
        cache.clear();
        vi.useRealTimers();
        vi.restoreAllMocks();
    });

    it("starts the download of an available update without any click, once", async () => {
        const fake = fakeUpdates({ status: async () => statusOf({ updateAvailable: true }) });
        start(fake);
        await settle();
        expect(fake.updates.download).toHaveBeenCalledTimes(1);
        expect(useUpdateStore.getState().lastCheckAt).toBe(Date.parse("2026-12-14T12:00:00Z"));
        fake.emit({ phase: "checking" });
        fake.emit({ phase: "downloading", version: "1.1.0", downloaded: 10, total: 100 });
        await settle();
        expect(useUpdateStore.getState().phase).toMatchObject({ phase: "downloading", downloaded: 10 });
        expect(fake.updates.download).toHaveBeenCalledTimes(1);
    });

    it("does not retry a failed download by itself", async () => {
        const fake = fakeUpdates({ status: async () => statusOf({ updateAvailable: true }), snapshot: { phase: "failed", step: "download", reason: "network" } });
        start(fake);
        await settle();
        expect(useUpdateStore.getState().phase.phase).toBe("failed");
        // The status is fetched, the phase read, and nothing is downloaded.
        expect(fake.updates.status).toHaveBeenCalledTimes(1);
        expect(fake.updates.download).not.toHaveBeenCalled();
        // Nor after a new status says the same.
        await cache.refetchQueries({ queryKey: updateKeys.status });
        await settle();
        expect(fake.updates.download).not.toHaveBeenCalled();
    });

    it("a phase event that arrives before the snapshot read wins", async () => {
        let answer: (phase: UpdatePhase) => void = () => {};
        const fake = fakeUpdates();
        fake.updates.phase.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
        start(fake);
        await settle();
        fake.emit({ phase: "ready", version: "1.1.0" });
        answer({ phase: "idle" });
        await settle();
        expect(useUpdateStore.getState().phase).toEqual({ phase: "ready", version: "1.1.0" });
    });

    it("a ready update waits for the run; after this run, it installs as soon as the run ends", async () => {
        const fake = fakeUpdates({ status: async () => statusOf({ updateAvailable: true }), snapshot: { phase: "ready", version: "1.1.0" } });
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "user" });
        useWorkspaceStore.getState().setSessionRunning("s1", true);
        start(fake);
        await settle();
        expect(fake.updates.install).not.toHaveBeenCalled();
        useUpdateStore.getState().setAfterRun(true);
        await settle();
        expect(fake.updates.install).not.toHaveBeenCalled();
        useWorkspaceStore.getState().setSessionRunning("s1", false);
        await settle();
        expect(fake.updates.install).toHaveBeenCalledTimes(1);
        expect(useUpdateStore.getState().afterRun).toBe(false);
    });

    it("a running session in the cached list counts as an active run", async () => {
        const fake = fakeUpdates({ status: async () => statusOf({ updateRequired: true, reason: "catalog" }), snapshot: { phase: "ready", version: "1.1.0" } });
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "user" });
        cache.setQueryData(queryKeys.sessions, [{ id: "s1", running: true }]);
        start(fake);
        await settle();
        expect(fake.updates.install).not.toHaveBeenCalled();
        cache.setQueryData(queryKeys.sessions, [{ id: "s1", running: false }]);
        await settle();
        expect(fake.updates.install).toHaveBeenCalledTimes(1);
    });

    it("checks again on focus only when the last check is 5 minutes old", async () => {
        const fake = fakeUpdates();
        start(fake);
        await settle();
        expect(fake.updates.status).toHaveBeenCalledTimes(1);
        await vi.advanceTimersByTimeAsync(240_000);
        focus();
        await settle();
        expect(fake.updates.status).toHaveBeenCalledTimes(1);
        await vi.advanceTimersByTimeAsync(60_000);
        focus();
        await settle();
        expect(fake.updates.status).toHaveBeenCalledTimes(2);
        expect(useUpdateStore.getState().lastCheckAt).toBe(Date.now());
    });

    it("asks for the status 30 minutes after the last fetch, however many screens show it", async () => {
        const fake = fakeUpdates();
        const minutes: number[] = [];
        const t0 = Date.now();
        fake.updates.status.mockImplementation(async () => {
            minutes.push((Date.now() - t0) / 60_000);
            return statusOf();
        });
        start(fake);
        await settle();
        await vi.advanceTimersByTimeAsync(600_000);
        // A screen showing the status 10 minutes in refreshes the stale status as it mounts.
        const screen = new QueryObserver(cache, updateStatusQuery(fake.client, true));
        const unsubscribe = screen.subscribe(() => {});
        await vi.advanceTimersByTimeAsync(4_200_000);
        unsubscribe();
        expect(minutes).toEqual([0, 10, 40, 70]);
    });

    it("a build that does not update itself never asks, listens or downloads, even when forced", async () => {
        const fake = fakeUpdates({ info: { enabled: false, version: "1.0.0", platform: null } });
        start(fake);
        await settle();
        useUpdateStore.getState().force("minimum_version");
        focus();
        await vi.advanceTimersByTimeAsync(1_800_000);
        expect(fake.updates.status).not.toHaveBeenCalled();
        expect(fake.updates.onPhase).not.toHaveBeenCalled();
        expect(fake.updates.download).not.toHaveBeenCalled();
    });

    it("a status check that fails stays quiet: an error state, no download, no forced update", async () => {
        const fake = fakeUpdates({ status: async () => Promise.reject(notImplemented()) });
        start(fake);
        await vi.advanceTimersByTimeAsync(10_000);
        const state = cache.getQueryState(updateKeys.status);
        expect(state?.status).toBe("error");
        expect(fake.updates.status).toHaveBeenCalledTimes(2); // retried once
        expect(fake.updates.download).not.toHaveBeenCalled();
        expect(useUpdateStore.getState().forced).toBeNull();
    });

    it("a refused download and a failed install are logged and not repeated", async () => {
        const warn = vi.spyOn(logger, "warn");
        const fake = fakeUpdates({ status: async () => statusOf({ updateRequired: true, reason: "minimum_version" }) });
        fake.updates.download.mockRejectedValue(notImplemented());
        fake.updates.install.mockRejectedValue(notImplemented());
        start(fake);
        await settle();
        expect(warn).toHaveBeenCalledWith("Update download refused", { error: expect.stringContaining("Not implemented yet.") });
        // Other changes re-evaluate the same action; only a change of the action starts work again.
        useWorkspaceStore.getState().setView("apps");
        await vi.advanceTimersByTimeAsync(300_000);
        focus();
        await settle();
        expect(fake.updates.status).toHaveBeenCalledTimes(2);
        expect(fake.updates.download).toHaveBeenCalledTimes(1);
        fake.emit({ phase: "ready", version: "1.1.0" });
        await settle();
        expect(warn).toHaveBeenCalledWith("Update install failed", { error: expect.stringContaining("Not implemented yet.") });
        await vi.advanceTimersByTimeAsync(60_000);
        expect([fake.updates.download.mock.calls.length, fake.updates.install.mock.calls.length]).toEqual([1, 1]);
    });

    it("a 426 answer to any query forces the update, which then downloads and installs by itself", async () => {
        const fake = fakeUpdates();
        start(fake);
        await settle();
        const statusFetches = fake.updates.status.mock.calls.length;
        await cache
            .fetchQuery({ queryKey: queryKeys.billing, queryFn: () => Promise.reject(apiError({ status: 426 })), retry: false })
            .catch(() => {});
        await settle();
        expect(useUpdateStore.getState().forced).toBe("minimum_version");
        // Marked stale, not fetched again from the error hook.
        expect(cache.getQueryState(updateKeys.status)?.isInvalidated).toBe(true);
        expect(fake.updates.status).toHaveBeenCalledTimes(statusFetches);
        expect(fake.updates.download).toHaveBeenCalledTimes(1);
        fake.emit({ phase: "ready", version: "1.1.0" });
        await settle();
        expect(fake.updates.install).toHaveBeenCalledTimes(1);
        // The restart is read back: the forced reason goes with it.
        expect(useUpdateStore.getState().forced).toBeNull();
    });
});

describe("forced-update check", () => {
    beforeEach(() => useUpdateStore.setState(initialUpdateState));

    it.each([
        ["status 426", true, apiError({ status: 426 })],
        ["code APP_UPDATE_REQUIRED with another status", true, apiError({ status: 400, code: "APP_UPDATE_REQUIRED" })],
        ["code APP_UPDATE_REQUIRED without a status", true, apiError({ code: "APP_UPDATE_REQUIRED" })],
        ["status 500", false, apiError({ status: 500 })],
        ["another code", false, apiError({ status: 409, code: "CONFLICT" })],
        ["a plain error that looks alike", false, Object.assign(new Error("x"), { status: 426, code: "APP_UPDATE_REQUIRED" })],
    ])("%s → forced and without toast: %s", async (_, forced, error) => {
        const cache = createQueryClient(forcedUpdateCheck(() => cache));
        await cache
            .getMutationCache()
            .build(cache, { mutationFn: () => Promise.reject(error), retry: false })
            .execute(undefined)
            .catch(() => {});
        expect(isForcedUpdateError(error)).toBe(forced);
        expect(useUpdateStore.getState().forced).toBe(forced ? "minimum_version" : null);
        vi.mocked(toast.error).mockClear();
        showErrorToast(error, (key) => key);
        expect(vi.mocked(toast.error).mock.calls.length).toBe(forced ? 0 : 1);
    });

    it.each([
        ["a build that does not update itself", { enabled: false }, 1],
        ["before the updater has answered", undefined, 1],
        ["a build that updates itself (the dialog says it)", { enabled: true }, 0],
    ])("a refused send in %s is explained %i time(s)", async (_, info, told) => {
        const tell = vi.fn();
        const cache = createQueryClient(forcedUpdateCheck(() => cache, tell));
        if (info) cache.setQueryData(updateKeys.info, { version: "1.0.0", platform: "linux-x86_64", ...info });
        const send = () =>
            cache
                .getMutationCache()
                .build(cache, { mutationFn: () => Promise.reject(apiError({ status: 426 })), retry: false })
                .execute(undefined)
                .catch(() => {});
        await send();
        expect(tell).toHaveBeenCalledTimes(told);
        await cache
            .getMutationCache()
            .build(cache, { mutationFn: () => Promise.reject(apiError({ status: 500 })), retry: false })
            .execute(undefined)
            .catch(() => {});
        expect(tell).toHaveBeenCalledTimes(told);
    });

    it("tells with the update texts, as one toast", () => {
        vi.mocked(toast.error).mockClear();
        showUpdateRequiredToast();
        showUpdateRequiredToast();
        expect(vi.mocked(toast.error).mock.calls).toEqual([
            ["Update required", { id: "update-required", description: "This version of Quorvel is no longer supported." }],
            ["Update required", { id: "update-required", description: "This version of Quorvel is no longer supported." }],
        ]);
    });

    it("keeps the first reason and clears it only on restart", () => {
        const store = useUpdateStore.getState();
        store.force("catalog");
        store.force("minimum_version");
        store.setAfterRun(true);
        expect(useUpdateStore.getState()).toMatchObject({ forced: "catalog", afterRun: true });
        store.restarted({ phase: "idle" });
        expect(useUpdateStore.getState()).toMatchObject({ forced: null, afterRun: false, phase: { phase: "idle" } });
    });
});

describe("update operations", () => {
    beforeEach(() => useUpdateStore.setState(initialUpdateState));

    it("install clears afterRun first, then refetches the update queries and reads the phase again", async () => {
        const fake = fakeUpdates({ snapshot: { phase: "idle" } });
        const cache = new QueryClient();
        const refetch = vi.spyOn(cache, "refetchQueries");
        useUpdateStore.setState({ afterRun: true, forced: "minimum_version", phase: { phase: "ready", version: "2.0.0" } });
        fake.updates.install.mockImplementation(async () => {
            expect(useUpdateStore.getState().afterRun).toBe(false);
        });
        await installUpdate(fake.client, cache);
        expect(refetch).toHaveBeenCalledWith({ queryKey: ["app-update"] });
        expect(useUpdateStore.getState()).toMatchObject({ phase: { phase: "idle" }, forced: null, afterRun: false });
    });

    it.each([
        ["https://portal.test/", "https://portal.test/download"],
        ["https://portal.test", "https://portal.test/download"],
        ["", null],
    ])("the download page of portal %j is %j", (portalUrl, url) => {
        expect(downloadPageUrl({ apiUrl: "a", portalUrl, development: false })).toBe(url);
    });

    it("opens the website through the file opener; a failure goes to the error toast", async () => {
        const fake = fakeUpdates();
        const onError = vi.fn();
        await openUpdateWebsite(fake.client, new QueryClient(), onError);
        expect(fake.client.files.openWeb).toHaveBeenCalledWith("https://portal.test/download");
        const refused = apiError({ message: "Blocked" });
        vi.mocked(fake.client.files.openWeb).mockRejectedValueOnce(refused);
        await openUpdateWebsite(fake.client, new QueryClient(), onError);
        expect(onError).toHaveBeenCalledWith(refused);
    });

    it.each([
        [false, true],
        [true, false],
    ])("the menu's check while locked=%s acts=%s", async (locked, acts) => {
        useUpdateStore.setState({ locked });
        useUiStore.setState({ preferencesOpen: false, preferencesPane: "general" });
        const cache = new QueryClient();
        const refetch = vi.spyOn(cache, "refetchQueries");
        checkFromMenu(cache);
        expect(useUiStore.getState().preferencesOpen).toBe(acts);
        expect(refetch.mock.calls.length).toBe(acts ? 1 : 0);
    });
});
