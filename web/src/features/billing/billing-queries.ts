// The billing summary query, the extra usage switch, the portal links and the check after a usage refusal.
import { type QueryClient, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import type { QuorvelClient } from "@/features/api/client";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { BillingSummary } from "@/features/api/schemas";
import { useRunActive } from "@/features/updates/use-update-view";
import { windowFocus } from "@/features/updates/update-automation";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { billingRefetchInterval, blockReason, BILLING_STALE_MS } from "./billing";

export function billingQuery(client: () => Pick<QuorvelClient, "billingSummary"> = getClient) {
    return {
        queryKey: queryKeys.billing,
        queryFn: () => client().billingSummary(),
        staleTime: BILLING_STALE_MS,
    };
}

export function useBilling() {
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    const runActive = useRunActive();
    return useQuery({
        ...billingQuery(),
        enabled: signedIn,
        refetchInterval: (query) => billingRefetchInterval(query.state.data, runActive),
    });
}

/**
 * The summary the dot, the menu item, the banner, the send block and Continue read: none while the last fetch
 * failed, even with an older summary cached, since the plan section then shows its retry row instead.
 */
export function useShownBilling() {
    // Only what the readers use: the query's result tracks each field read, and a copy of it would read them all
    // (and so re-render on any of them changing), at a cost the layout's first render felt.
    const { data, isError, isLoading, isFetching } = useBilling();
    return { summary: isError ? undefined : data, isLoading, isFetching };
}

/** Marks the summary stale each time the main window gains the focus, while someone is signed in. */
export function useBillingFocusRefresh(): void {
    const queryClient = useQueryClient();
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    useEffect(() => {
        if (!signedIn) return;
        return windowFocus(() => void queryClient.invalidateQueries({ queryKey: queryKeys.billing }));
    }, [queryClient, signedIn]);
}

export function useExtraUsage() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return useMutation({
        mutationFn: (enabled: boolean) => getClient().setExtraUsage(enabled),
        retry: false,
        onSuccess: (summary) => queryClient.setQueryData(queryKeys.billing, summary),
        onError: (error) => showErrorToast(error, t),
    });
}

/** Opens a page of the web portal in the browser; without a known portal address it does nothing. */
export async function openPortal(
    queryClient: QueryClient,
    path: string,
    client: Pick<QuorvelClient, "connection" | "files"> = getClient(),
): Promise<void> {
    const connection = await queryClient.fetchQuery({ queryKey: queryKeys.connection, queryFn: () => client.connection(), staleTime: Infinity });
    if (!connection.portalUrl) return;
    await client.files.openWeb(`${connection.portalUrl.replace(/\/+$/, "")}/${path}`);
}

export function usePortal() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return (path = "billing") => openPortal(queryClient, path).catch((error: unknown) => showErrorToast(error, t));
}

/**
 * After a send was refused for usage: fetch the summary again at once. When it still shows no block, the
 * artist is told to try again; otherwise the banner explains the block. A failing fetch counts as none.
 */
export async function usageRefusalCheck(
    queryClient: QueryClient,
    warn: () => void,
    client: () => Pick<QuorvelClient, "billingSummary"> = getClient,
): Promise<void> {
    await queryClient.cancelQueries({ queryKey: queryKeys.billing });
    let summary: BillingSummary | null = null;
    try {
        summary = await queryClient.fetchQuery({ ...billingQuery(client), staleTime: 0, retry: false });
    } catch {
        summary = null;
    }
    if (blockReason(summary) === null) warn();
}

export function useUsageRefusalCheck() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    return () => usageRefusalCheck(queryClient, () => toast.warning(t("qo.billing.refused")));
}
