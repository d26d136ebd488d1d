// A version the web service no longer accepts: any request refused with 426 or APP_UPDATE_REQUIRED forces the update.
import type { QueryClient } from "@tanstack/react-query";

import { QuorvelApiError } from "@/features/api/errors";
import { useUpdateStore } from "@/stores/update-store";

import { updateKeys } from "./update-queries";

export const UPDATE_REQUIRED_CODE = "APP_UPDATE_REQUIRED";

export function isForcedUpdateError(error: unknown): boolean {
    return error instanceof QuorvelApiError && (error.status === 426 || error.code === UPDATE_REQUIRED_CODE);
}

/**
 * The query cache's error hook. The status query is only marked stale, never refetched from here: a status
 * fetch refused the same way would otherwise start again from its own failure, without end.
 */
export function forcedUpdateCheck(queryClient: () => QueryClient | undefined): (error: unknown) => void {
    return (error) => {
        if (!isForcedUpdateError(error)) return;
        useUpdateStore.getState().force("minimum_version");
        void queryClient()?.invalidateQueries({ queryKey: updateKeys.status, exact: true, refetchType: "none" });
    };
}
