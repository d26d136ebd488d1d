// The notice shown to a signed-in user while the Quorvel server cannot be reached.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import { isUnreachable } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";

import { WarningBanner } from "./banner";

export const devicesQuery = {
    queryKey: queryKeys.devices,
    queryFn: () => getClient().listDevices(),
    refetchInterval: 30_000,
};

export function ConnectionBanner() {
    const { t } = useTranslation();
    const queryClient = useQueryClient();
    const devices = useQuery(devicesQuery);
    const down = devices.fetchStatus === "paused" || (devices.isError && isUnreachable(devices.error));
    const wasDown = useRef(false);

    // When the connection returns, whatever failed meanwhile is fetched once more.
    useEffect(() => {
        if (wasDown.current && !down) {
            void queryClient.refetchQueries({ queryKey: queryKeys.all, predicate: (query) => query.state.status === "error" });
        }
        wasDown.current = down;
    }, [down, queryClient]);

    if (!down) return null;
    return (
        <WarningBanner
            edge="top"
            testId="connection-banner"
            title={t("qo.session.unreachable")}
            detail={t("qo.session.unreachableHint")}
            onRetry={() => void queryClient.refetchQueries({ queryKey: queryKeys.all })}
        />
    );
}
