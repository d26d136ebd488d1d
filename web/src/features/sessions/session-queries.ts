// The session list's queries and mutations: list, rename, delete and create.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import type { QuorvelClient } from "@/features/api/client";
import { showErrorToast } from "@/features/api/error-toast";
import { QuorvelApiError } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { giveQuickEntryTo } from "@/features/quick-pane/quick-entry";
import { type FocusSource, windowFocus } from "@/features/updates/update-automation";
import { useComposerStore } from "@/stores/composer-store";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { thisComputerName } from "./host-name";
import { isSessionRunning } from "./session-list";
import { waitForHelper, type Translate } from "./wait-for-helper";

export const SESSIONS_STALE_MS = 30_000;
export const SESSIONS_RUNNING_REFETCH_MS = 15_000;

/** Refetched on a timer only while a session of the answer is running. */
export function sessionsRefetchInterval(sessions: readonly Session[] | undefined, runningSessions: Readonly<Record<string, true>>): number | false {
    return sessions?.some((s) => isSessionRunning(s, runningSessions)) ? SESSIONS_RUNNING_REFETCH_MS : false;
}

export function useSessions() {
    return useQuery({
        queryKey: queryKeys.sessions,
        queryFn: () => getClient().listSessions(),
        staleTime: SESSIONS_STALE_MS,
        refetchInterval: (query) => sessionsRefetchInterval(query.state.data, useWorkspaceStore.getState().runningSessions),
    });
}

/**
 * Reads the session list again whenever the window regains focus, so sessions made or renamed elsewhere (the web,
 * another computer) appear without waiting for something else to refresh it.
 */
export function useSessionsOnFocus(focus: FocusSource = windowFocus): void {
    const queryClient = useQueryClient();
    useEffect(() => focus(() => void queryClient.invalidateQueries({ queryKey: queryKeys.sessions })), [queryClient, focus]);
}

export function useRenameSession() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return useMutation({
        mutationFn: ({ sessionId, title }: { sessionId: string; title: string }) => getClient().renameSession(sessionId, title),
        retry: false,
        onSuccess: (renamed, { sessionId }) => {
            queryClient.setQueryData<Session[]>(queryKeys.sessions, (list) =>
                list?.map((s) => (s.id === sessionId ? { ...s, title: renamed.title } : s)),
            );
            void queryClient.invalidateQueries({ queryKey: queryKeys.sessions });
        },
        onError: (error) => showErrorToast(error, t),
    });
}

/** Everything the window keeps about a session that no longer exists. */
export function forgetSession(queryClient: QueryClient, sessionId: string): void {
    const workspace = useWorkspaceStore.getState();
    if (workspace.activeSessionId === sessionId) useWorkspaceStore.setState({ activeSessionId: null });
    workspace.setSessionRunning(sessionId, false);
    workspace.setScrollAnchor(sessionId, null);
    useComposerStore.getState().setDraft(sessionId, "");
    queryClient.setQueryData<Session[]>(queryKeys.sessions, (list) => list?.filter((s) => s.id !== sessionId));
    queryClient.removeQueries({ queryKey: queryKeys.timeline(sessionId), exact: true });
}

export function useDeleteSession() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return useMutation({
        mutationFn: (sessionId: string) => getClient().deleteSession(sessionId),
        retry: false,
        onSuccess: (_nothing, sessionId) => forgetSession(queryClient, sessionId),
        onError: (error) => {
            if (error instanceof QuorvelApiError && error.code === "RUN_ACTIVE") toast.error(t("qo.sidebar.deleteRunning"));
            else showErrorToast(error, t);
        },
    });
}

/** Where a new session works. `folderId` null means a new folder named after the session. */
export type SessionTarget = { kind: "local"; folderId: string | null } | { kind: "device"; deviceId: string } | { kind: "none" };

export type CreateDeps = {
    client: Pick<QuorvelClient, "createSession" | "executor">;
    translate: Translate;
    deviceName: () => Promise<string>;
    /** Called once the folder is known, so the folder list is read again. */
    foldersChanged: () => void;
    helperWaitMs?: number;
    /** The folder an earlier, failed attempt of the same dialog created, kept so that a retry reuses it. */
    madeFolder?: { current: string | null };
};

/** Creates the session at its target; on this computer the helper must first be connected for its folder. */
export async function createSessionAt(title: string, target: SessionTarget, deps: CreateDeps): Promise<Session> {
    const { client } = deps;
    if (target.kind === "none") return client.createSession({ title, deviceId: null });
    if (target.kind === "device") return client.createSession({ title, deviceId: target.deviceId });

    let folderId = target.folderId ?? deps.madeFolder?.current ?? null;
    if (folderId === null) {
        const name = title.trim() === "" ? deps.translate("qo.newSession.untitled") : title.trim();
        folderId = (await client.executor.createWorkspace(name)).id;
        if (deps.madeFolder) deps.madeFolder.current = folderId;
    }
    // A new folder was registered, or the chosen one becomes the active folder below.
    deps.foldersChanged();
    const status = await waitForHelper(client.executor, folderId, await deps.deviceName(), deps.translate, deps.helperWaitMs);
    return client.createSession({ title, deviceId: status.device_id, workspaceId: folderId });
}

export function useCreateSession() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    // Lives as long as the dialog's attempt: cleared by a success and by the reset when the dialog closes.
    const madeFolder = useRef<string | null>(null);
    const mutation = useMutation({
        mutationFn: ({ title, target }: { title: string; target: SessionTarget }) =>
            createSessionAt(title, target, {
                client: getClient(),
                translate: (key) => t(key),
                deviceName: thisComputerName,
                foldersChanged: () => void queryClient.invalidateQueries({ queryKey: queryKeys.workspaces }),
                madeFolder,
            }),
        // A retry would wait for the helper a second time and could create the session twice.
        retry: false,
        onSuccess: (session) => {
            void queryClient.invalidateQueries({ queryKey: queryKeys.sessions });
            void queryClient.invalidateQueries({ queryKey: queryKeys.devices });
            madeFolder.current = null;
            giveQuickEntryTo(session.id);
            useWorkspaceStore.getState().openSession(session.id);
            useUiStore.getState().setNewSessionOpen(false);
        },
    });
    const { reset } = mutation;
    const resetAll = useCallback(() => {
        madeFolder.current = null;
        reset();
    }, [reset]);
    return { ...mutation, reset: resetAll };
}
