// A version the web service no longer accepts: any request refused with 426 or APP_UPDATE_REQUIRED forces the update.
import type { QueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import type { UpdaterInfo } from "@/bindings/commands";
import { QuorvelApiError } from "@/features/api/errors";
import { t } from "@/i18n";
import { useUpdateStore } from "@/stores/update-store";

import { updateKeys } from "./update-queries";

export const UPDATE_REQUIRED_CODE = "APP_UPDATE_REQUIRED";

export function isForcedUpdateError(error: unknown): boolean {
    return error instanceof QuorvelApiError && (error.status === 426 || error.code === UPDATE_REQUIRED_CODE);
}

/**
 * Says why a request was refused where the required-update dialog cannot: a build that does not update itself
 * never shows it, and the refused send or list would otherwise fail in silence. One toast, however many
 * requests are refused.
 */
export function showUpdateRequiredToast(): void {
    toast.error(t("qo.updates.required.title"), { id: "update-required", description: t("qo.updates.required.minimum_version") });
}

/**
 * The query cache's error hook. The status query is only marked stale, never refetched from here: a status
 * fetch refused the same way would otherwise start again from its own failure, without end.
 */
export function forcedUpdateCheck(
    queryClient: () => QueryClient | undefined,
    refusedWithoutUpdater: () => void = showUpdateRequiredToast,
): (error: unknown) => void {
    return (error) => {
        if (!isForcedUpdateError(error)) return;
        useUpdateStore.getState().force("minimum_version");
        const client = queryClient();
        void client?.invalidateQueries({ queryKey: updateKeys.status, exact: true, refetchType: "none" });
        if (client?.getQueryData<UpdaterInfo>(updateKeys.info)?.enabled !== true) refusedWithoutUpdater();
    };
}
