// The update view for the screens, kept current from the queries, the update store and the run marks.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useSyncExternalStore } from "react";

import type { Session } from "@/features/api/schemas";
import { queryKeys } from "@/features/api/query";
import { useUpdateStore } from "@/stores/update-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { useUpdateInfo, useUpdateStatus } from "./update-queries";
import { isRunActive, updateView, type UpdateView } from "./update-view";

function useCachedSessions(): Session[] | undefined {
    const queryClient = useQueryClient();
    const subscribe = useCallback((notify: () => void) => queryClient.getQueryCache().subscribe(notify), [queryClient]);
    const cached = () => queryClient.getQueryData<Session[]>(queryKeys.sessions);
    return useSyncExternalStore(subscribe, cached, cached);
}

export function useRunActive(): boolean {
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    const running = useWorkspaceStore((state) => state.runningSessions);
    return isRunActive(signedIn, running, useCachedSessions());
}

export function useUpdateView(): UpdateView & { afterRun: boolean; runActive: boolean } {
    const info = useUpdateInfo();
    const status = useUpdateStatus(info.data?.enabled === true);
    const phase = useUpdateStore((state) => state.phase);
    const forced = useUpdateStore((state) => state.forced);
    const afterRun = useUpdateStore((state) => state.afterRun);
    const runActive = useRunActive();
    const view = updateView({ info: info.data, status: status.data, phase, forced, runActive, afterRun });
    return { ...view, afterRun, runActive };
}
