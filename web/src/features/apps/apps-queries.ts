// The applications queries and mutations, the application test, the reconnect, the apply watcher and the
// automatic start of the helper.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import type { AppCheck, AppTestResult, ExecutorSnapshot, ExecutorState, Workspace } from "@/bindings/commands";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { activeFolder, useHelperStatus, useStartHelper, useWorkspaces } from "@/features/computer/helper-status";
import { thisComputerName } from "@/features/sessions/host-name";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { useAppsStore } from "./apps-store";

export const RECONNECT_WAIT_MS = 120_000;
const APPS_STALE_MS = 600_000;

export const appIconKey = (location: string) => ["quorvel", "app-icon", location] as const;
export const helperBuildKey = ["quorvel", "helper"] as const;

/** The applications query's options, shared by every screen that reads the list. */
export const appsQueryOptions = {
    queryKey: queryKeys.apps,
    queryFn: () => getClient().apps.list(),
    staleTime: APPS_STALE_MS,
    refetchOnWindowFocus: false,
    retry: false,
} as const;

export function useAppsReport() {
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    const status = useHelperStatus();
    const query = useQuery({ ...appsQueryOptions, enabled: signedIn });
    // A report made before the helper's catalog arrived is read again once the catalog is there.
    const pending = query.data?.origin === "catalog_pending";
    const digest = status.data?.catalog_digest ?? null;
    const refetch = query.refetch;
    useEffect(() => {
        if (pending && digest !== null) void refetch();
    }, [pending, digest, refetch]);
    return query;
}

export function useAppIcon(location: string | null) {
    return useQuery({
        queryKey: appIconKey(location ?? ""),
        queryFn: () => getClient().apps.icon(location ?? ""),
        enabled: location !== null,
        staleTime: Infinity,
        gcTime: Infinity,
        retry: false,
    });
}

export function useHelperBuild(enabled: boolean) {
    return useQuery({ queryKey: helperBuildKey, queryFn: () => getClient().apps.helper(), enabled, staleTime: Infinity, retry: false });
}

export function useHelperLogs(enabled: boolean) {
    return useQuery({ queryKey: queryKeys.executorLogs, queryFn: () => getClient().executor.logs(), enabled, refetchInterval: 2_000 });
}

/** Asks for the helper to take a changed setting; the watcher decides when. */
export function requestApply(): void {
    useAppsStore.getState().setApply("now");
}

export function useAppMutations() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    const onError = (error: unknown) => showErrorToast(error, t);
    const refresh = () => void queryClient.invalidateQueries({ queryKey: queryKeys.apps });
    return {
        locate: useMutation({
            mutationFn: (id: string) => getClient().apps.locate(id),
            onSuccess: (check: AppCheck | null, id) => {
                if (check === null) return;
                useAppsStore.getState().setRefusal(id, check.ok ? null : (check.reason ?? "general"));
                refresh();
                if (check.ok) requestApply();
            },
            onError,
        }),
        choose: useMutation({
            mutationFn: ({ id, executable }: { id: string; executable: string | null }) => getClient().apps.choose(id, executable),
            onSuccess: () => {
                refresh();
                requestApply();
            },
            onError,
        }),
        setEnabled: useMutation({
            mutationFn: ({ id, enabled }: { id: string; enabled: boolean }) => getClient().apps.setEnabled(id, enabled),
            onSuccess: () => {
                refresh();
                requestApply();
            },
            onError,
        }),
    };
}

/** Runs the application test of `id` unless one runs; stages and the answer go to the apps store. */
export async function runAppTest(id: string, onError: (error: unknown) => void, now: () => number = Date.now): Promise<void> {
    const store = useAppsStore.getState();
    if (!store.startTest(id, now())) return;
    let result: AppTestResult;
    try {
        result = await getClient().apps.test(id, (stage) => useAppsStore.getState().setTestStage(id, stage));
    } catch (error) {
        result = { ok: false, id, version: null, seconds: null, preview: null, reason: "failed" };
        onError(error);
    }
    useAppsStore.getState().finishTest(id, result);
}

export function cancelAppTest(id: string): void {
    void getClient().apps.cancelTest(id);
}

/** Waits for the helper to settle after a start: once it was seen starting, the next connected or error status. */
function waitForSettledStatus(timeoutMs: number): { promise: Promise<void>; seen(snapshot: ExecutorSnapshot): void; stop(): void } {
    let started = false;
    let finish: () => void = () => {};
    const promise = new Promise<void>((resolve) => {
        finish = resolve;
    });
    const timer = setTimeout(() => finish(), timeoutMs);
    const seen = (snapshot: ExecutorSnapshot) => {
        if (snapshot.state === "starting" || snapshot.state === "loading_catalog") started = true;
        else if (started && (snapshot.state === "connected" || snapshot.state === "error")) finish();
    };
    const unsubscribe = getClient().executor.onStatus(seen);
    return {
        promise: promise.finally(() => {
            clearTimeout(timer);
            unsubscribe();
        }),
        seen,
        stop: () => finish(),
    };
}

export async function reconnect(queryClient: QueryClient, onError: (error: unknown) => void, timeoutMs = RECONNECT_WAIT_MS): Promise<void> {
    const store = useAppsStore.getState();
    store.setReconnecting(true);
    const wait = waitForSettledStatus(timeoutMs);
    try {
        const snapshot = await getClient().executor.start(await thisComputerName());
        queryClient.setQueryData(queryKeys.executor, snapshot);
        if (snapshot.state === "connected" || snapshot.state === "error") wait.stop();
        await wait.promise;
    } catch (error) {
        wait.stop();
        onError(error);
    } finally {
        useAppsStore.getState().setReconnecting(false);
        void queryClient.invalidateQueries({ queryKey: queryKeys.devices });
    }
}

export function useReconnect() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return () => reconnect(queryClient, (error) => showErrorToast(error, t));
}

/** Applies a pending setting change as soon as the helper runs and no run is active. */
export function useApplyWatcher(): void {
    const apply = useAppsStore((state) => state.apply);
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const status = useHelperStatus();
    const runActive = useWorkspaceStore((state) => Object.keys(state.runningSessions).length > 0);
    const runReconnect = useReconnect();
    const helperState = status.data?.state ?? null;
    useEffect(() => {
        if (apply === "none" || reconnecting) return;
        const store = useAppsStore.getState();
        if (helperState === null || helperState === "stopped") {
            store.setApply("none");
            return;
        }
        if (runActive) {
            if (apply !== "after_run") store.setApply("after_run");
            return;
        }
        store.setApply("none");
        void runReconnect();
    }, [apply, reconnecting, helperState, runActive, runReconnect]);
}

/** Starts the helper once per sign-in when a usable project folder is active and the helper is stopped. */
/** The helper starts by itself only for a helper that is stopped, with an active folder that still exists. */
export function autoStartWanted(hasHelper: boolean, folder: Workspace | null, state: ExecutorState | undefined): boolean {
    return hasHelper && folder !== null && folder.available !== false && state === "stopped";
}

export function useAutoStartHelper(): void {
    const accountId = useWorkspaceStore((state) => state.account?.id ?? null);
    const status = useHelperStatus();
    const workspaces = useWorkspaces();
    const start = useStartHelper();
    const startedFor = useRef<string | null>(null);
    const hasHelper = getClient().executor.available;
    const folder = activeFolder(workspaces.data);
    const wanted = accountId !== null && autoStartWanted(hasHelper, folder, status.data?.state);
    const mutate = start.mutate;
    useEffect(() => {
        if (accountId === null) {
            startedFor.current = null;
            return;
        }
        if (!wanted || startedFor.current === accountId) return;
        startedFor.current = accountId;
        void thisComputerName().then((name) => mutate(name));
    }, [accountId, wanted, mutate]);
}
