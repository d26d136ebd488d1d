// The update info and status queries, shared by the automation and the screens.
import { queryOptions, useQuery, type QueryClient } from "@tanstack/react-query";

import type { QuorvelClient } from "@/features/api/client";
import { getClient } from "@/features/api/holder";
import { useUpdateStore } from "@/stores/update-store";

export const STATUS_STALE_MS = 300_000;
export const STATUS_INTERVAL_MS = 1_800_000;

export const updateKeys = {
    all: ["app-update"] as const,
    info: ["app-update", "info"] as const,
    status: ["app-update", "status"] as const,
};

export function updateInfoQuery(client: QuorvelClient) {
    return queryOptions({ queryKey: updateKeys.info, queryFn: () => client.updates.info(), staleTime: Infinity, retry: false });
}

/** Asked only when this build updates itself; every 30 minutes, also while the window is in the background. */
export function updateStatusQuery(client: QuorvelClient, enabled: boolean) {
    return queryOptions({
        queryKey: updateKeys.status,
        queryFn: () => {
            useUpdateStore.getState().markChecked(Date.now());
            return client.updates.status();
        },
        enabled,
        staleTime: STATUS_STALE_MS,
        refetchInterval: STATUS_INTERVAL_MS,
        refetchIntervalInBackground: true,
        retry: 1,
    });
}

export function useUpdateInfo() {
    return useQuery(updateInfoQuery(getClient()));
}

export function useUpdateStatus(enabled: boolean) {
    return useQuery(updateStatusQuery(getClient(), enabled));
}

/** Check now: fetch the status again, joining a fetch already under way. */
export function checkNow(queryClient: QueryClient): Promise<void> {
    return queryClient.refetchQueries({ queryKey: updateKeys.status, exact: true }, { cancelRefetch: false });
}
