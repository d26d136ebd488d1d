// The update operations bound to this window's client, cache and error toast.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { useTranslation } from "react-i18next";

import type { UpdateFailure, UpdatePhase } from "@/bindings/commands";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import type { UpdateReason } from "@/features/api/schemas";

import { downloadUpdate, installUpdate, openUpdateWebsite, quitForUpdate } from "./update-actions";

export const FAILURE_KEYS: Record<UpdateFailure, string> = {
    network: "qo.updates.failure.network",
    unavailable: "qo.updates.failure.unavailable",
    signature: "qo.updates.failure.signature",
    install: "qo.updates.failure.install",
};

export const REASON_KEYS: Record<UpdateReason, string> = {
    minimum_version: "qo.updates.required.minimum_version",
    catalog: "qo.updates.required.catalog",
};

/** The failure sentence of a phase; "network" when the phase is not a failure. */
export function failureKey(phase: UpdatePhase): string {
    return FAILURE_KEYS[phase.phase === "failed" ? phase.reason : "network"];
}

export function useUpdateOperations() {
    const queryClient = useQueryClient();
    const { t } = useTranslation();
    return useMemo(
        () => ({
            download: () => downloadUpdate(getClient()),
            install: () => installUpdate(getClient(), queryClient),
            quit: () => quitForUpdate(getClient()).catch((error: unknown) => showErrorToast(error, t)),
            openWebsite: () => openUpdateWebsite(getClient(), queryClient, (error) => showErrorToast(error, t)),
        }),
        [queryClient, t],
    );
}
