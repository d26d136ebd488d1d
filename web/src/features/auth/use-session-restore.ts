// Restore of the signed-in account at start, sign-in, sign-out and the reaction to an expired session.
import { useMutation, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { logger } from "@/bindings/logger";
import type { QuorvelClient } from "@/features/api/client";
import { getClient } from "@/features/api/holder";
import { queryKeys, removeAccountQueries } from "@/features/api/query";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { noteExpiredSession, resumeAfterSignIn } from "./expired-session";

export type RestoreState = "restoring" | "done" | "failed";

export const restoreQuery = {
    queryKey: queryKeys.restore,
    queryFn: async () => {
        const account = await getClient().restoreSession();
        if (account) useWorkspaceStore.getState().setAccount(account);
        return account;
    },
    staleTime: Infinity,
    retry: false,
    refetchOnWindowFocus: false,
} as const;

export function useSessionRestore(): { state: RestoreState; error: unknown; retry(): void } {
    const query = useQuery(restoreQuery);
    const state: RestoreState = query.isPending || query.isFetching ? "restoring" : query.isError ? "failed" : "done";
    useEffect(() => {
        if (query.isError) logger.warn("Session restore failed", { error: String(query.error) });
    }, [query.isError, query.error]);
    return { state, error: query.error, retry: () => void query.refetch() };
}

export function useSignIn() {
    return useMutation({
        mutationFn: ({ email, password }: { email: string; password: string }) => getClient().signIn(email, password),
        onSuccess: (account) => {
            useWorkspaceStore.getState().setAccount(account);
            resumeAfterSignIn(account);
        },
        retry: false,
    });
}

/** Sign out; whatever the answer, the account and every account query are gone afterwards. */
export async function signOut(queryClient: QueryClient, client: QuorvelClient = getClient()): Promise<void> {
    try {
        await client.signOut();
    } catch (error) {
        logger.warn("Sign-out failed", { error: String(error) });
    } finally {
        useWorkspaceStore.getState().setAccount(null);
        removeAccountQueries(queryClient);
    }
}

/** The sign-out action of the account menu and the settings: it cannot fail, only settle. */
export function useSignOut() {
    const queryClient = useQueryClient();
    return useMutation({ mutationFn: () => signOut(queryClient), retry: false });
}

/** What the window does when the native side reports the stored session can no longer be renewed. */
export function handleSessionExpired(queryClient: QueryClient, warn: () => void): void {
    if (useWorkspaceStore.getState().account === null) return;
    noteExpiredSession();
    useWorkspaceStore.getState().setAccount(null);
    removeAccountQueries(queryClient);
    warn();
}

export function useSessionExpiry(): void {
    const queryClient = useQueryClient();
    const { t } = useTranslation();
    // The toast reads the current language when it shows; a language change does not register the listener again.
    const translate = useRef(t);
    translate.current = t;
    useEffect(
        () => getClient().onSessionExpired(() => handleSessionExpired(queryClient, () => toast.warning(translate.current("qo.auth.expired")))),
        [queryClient],
    );
}
