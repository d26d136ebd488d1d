// This computer's helper as the screens read it, and the project folder queries they share.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import type { ApprovalPolicy, AssetLibraries, ExecutorSnapshot, WorkspaceList } from "@/bindings/commands";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";

export type LocalState = "ready" | "reconnecting" | "getting_ready" | "not_connected";
export type ComputerIssue = "needs_update" | "folder_other_account" | "folder_unavailable" | "signed_out" | "cant_reach" | "general";
export type ComputerAction = "update" | "choose_folder" | "reconnect";

/** The state shown for the helper; a connected helper is ready even while a reconnect is still running. */
export function localState(status: ExecutorSnapshot | null | undefined, reconnecting: boolean): LocalState {
    const state = status?.state;
    if (state === "connected") return "ready";
    if (reconnecting || state === "reconnecting" || state === "stopping") return "reconnecting";
    if (state === "starting" || state === "loading_catalog" || state === "connecting") return "getting_ready";
    return "not_connected";
}

const ISSUE_BY_CODE: Record<string, ComputerIssue> = {
    catalog_mismatch: "needs_update",
    workspace_bound_elsewhere: "folder_other_account",
    workspace_unavailable: "folder_unavailable",
    signed_out: "signed_out",
    executor_crashed: "cant_reach",
    spawn_failed: "cant_reach",
};

export function computerIssue(status: ExecutorSnapshot | null | undefined): ComputerIssue | null {
    if (status?.state !== "error") return null;
    const code = status.last_error?.code;
    return code && Object.hasOwn(ISSUE_BY_CODE, code) ? ISSUE_BY_CODE[code] : "general";
}

export function computerAction(issue: ComputerIssue | null, state: LocalState, hasActiveFolder: boolean): ComputerAction | null {
    switch (issue) {
        case "needs_update":
            return "update";
        case "folder_other_account":
        case "folder_unavailable":
            return "choose_folder";
        case "signed_out":
        case "cant_reach":
        case "general":
            return "reconnect";
        case null:
            return state === "not_connected" && hasActiveFolder ? "reconnect" : null;
    }
}

export function activeFolder(list: WorkspaceList | null | undefined) {
    if (!list || list.active_id === null) return null;
    return list.workspaces.find((w) => w.id === list.active_id) ?? null;
}

/** The computer name given to the helper: the host name without a trailing ".local", or a fixed fallback. */
export function computerName(hostName: string | null | undefined): string {
    const name = (hostName ?? "").trim().replace(/\.local$/i, "");
    return name === "" ? "Quorvel desktop" : name;
}

/** A status notice replaces the cached status; once connected again, the devices list may have changed. */
export function applyStatusNotice(client: QueryClient, snapshot: ExecutorSnapshot): void {
    client.setQueryData(queryKeys.executor, snapshot);
    if (snapshot.state === "connected" || snapshot.state === "reconnecting") {
        void client.invalidateQueries({ queryKey: queryKeys.devices });
    }
}

/** The one listener of the main window: every status notice updates the cached status for the window's life. */
export function useHelperStatusListener(): void {
    const queryClient = useQueryClient();
    useEffect(() => getClient().executor.onStatus((snapshot) => applyStatusNotice(queryClient, snapshot)), [queryClient]);
}

/** The cached helper status; notices reach it through `useHelperStatusListener`, mounted once by the layout. */
export function useHelperStatus() {
    return useQuery({ queryKey: queryKeys.executor, queryFn: () => getClient().executor.status(), staleTime: Infinity });
}

function useErrorToast() {
    const { t } = useTranslation();
    return (error: unknown) => showErrorToast(error, t);
}

export function useStartHelper() {
    const queryClient = useQueryClient();
    const onError = useErrorToast();
    return useMutation({
        mutationFn: (deviceName: string) => getClient().executor.start(deviceName),
        onSuccess: (snapshot) => {
            queryClient.setQueryData(queryKeys.executor, snapshot);
            void queryClient.invalidateQueries({ queryKey: queryKeys.devices });
        },
        onError,
    });
}

export function useWorkspaces() {
    return useQuery({ queryKey: queryKeys.workspaces, queryFn: () => getClient().executor.listWorkspaces() });
}

/** The folder mutations: each refreshes the folder list on success and shows its failure as a toast. */
export function useFolderMutations() {
    const queryClient = useQueryClient();
    const onError = useErrorToast();
    const options = { onSuccess: () => void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces }), onError };
    const executor = () => getClient().executor;
    return {
        // Not retried: a retry would open the native folder dialog a second time.
        pick: useMutation({ mutationFn: () => executor().pickWorkspace(), retry: false, ...options }),
        select: useMutation({ mutationFn: (id: string) => executor().selectWorkspace(id), ...options }),
        remove: useMutation({ mutationFn: (id: string) => executor().removeWorkspace(id), ...options }),
        setApprovalPolicy: useMutation({
            mutationFn: ({ id, policy }: { id: string; policy: ApprovalPolicy }) => executor().setApprovalPolicy(id, policy),
            ...options,
        }),
        setScripts: useMutation({
            mutationFn: ({ id, scripts }: { id: string; scripts: boolean }) => executor().setScripts(id, scripts),
            ...options,
        }),
        setAssets: useMutation({
            mutationFn: ({ id, assets }: { id: string; assets: AssetLibraries }) => executor().setAssets(id, assets),
            ...options,
        }),
    };
}
