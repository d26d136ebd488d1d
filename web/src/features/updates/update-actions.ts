// What the update controls and the automation do: download, install, quit, the website and the menu's check.
import type { QueryClient } from "@tanstack/react-query";

import { logger } from "@/bindings/logger";
import type { Connection, QuorvelClient } from "@/features/api/client";
import { queryKeys } from "@/features/api/query";
import { isInterfaceLocked } from "@/features/lock/lock-store";
import { useUiStore } from "@/stores/ui-store";
import { useUpdateStore } from "@/stores/update-store";

import { checkNow, updateKeys } from "./update-queries";

/** Starts the download; a refusal (nothing offered, a build that cannot update) is only logged. */
export async function downloadUpdate(client: QuorvelClient): Promise<void> {
    try {
        await client.updates.download();
    } catch (error) {
        logger.warn("Update download refused", { error: String(error) });
    }
}

/** Installs the downloaded update; once that is done, the state is read again as after a restart. */
export async function installUpdate(client: QuorvelClient, queryClient: QueryClient): Promise<void> {
    const store = useUpdateStore.getState();
    store.setAfterRun(false);
    try {
        await client.updates.install();
    } catch (error) {
        logger.warn("Update install failed", { error: String(error) });
        return;
    }
    void queryClient.refetchQueries({ queryKey: updateKeys.all });
    let phase = useUpdateStore.getState().phase;
    try {
        phase = await client.updates.phase();
    } catch (error) {
        logger.warn("Failed to read the update phase", { error: String(error) });
    }
    useUpdateStore.getState().restarted(phase);
}

export function quitForUpdate(client: QuorvelClient): Promise<void> {
    return client.updates.quit();
}

/** The download page on the portal, or null while the portal address is unknown. */
export function downloadPageUrl(connection: Connection | undefined): string | null {
    const portal = connection?.portalUrl?.replace(/\/+$/, "");
    return portal ? `${portal}/download` : null;
}

/** Opens the download page in the browser; a failure goes to `onError` (the error toast). */
export async function openUpdateWebsite(
    client: QuorvelClient,
    queryClient: QueryClient,
    onError: (error: unknown) => void,
): Promise<void> {
    try {
        const connection = await queryClient.fetchQuery({
            queryKey: queryKeys.connection,
            queryFn: () => client.connection(),
            staleTime: Infinity,
        });
        const url = downloadPageUrl(connection);
        if (url !== null) await client.files.openWeb(url);
    } catch (error) {
        onError(error);
    }
}

/** The menu's "Check for Updates…": the About pane, and a new check. */
export function checkFromMenu(queryClient: QueryClient): void {
    if (isInterfaceLocked()) return;
    useUiStore.getState().openPreferences("about");
    void checkNow(queryClient);
}
