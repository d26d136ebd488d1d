// The main window's run notifier, built once, reading the preferences and session titles from the cache.
import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";

import { logger } from "@/bindings/logger";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { createRunNotifier } from "@/features/conversation/run-notifier";
import { preferencesQuery } from "@/features/preferences/preferences-query";
import type { RunNotifier } from "@/features/runs/subscription";
import { t } from "@/i18n";

import { notify } from "./notify";

export function useRunNotifier(): RunNotifier {
    const queryClient = useQueryClient();
    return useMemo(() => {
        const notifier = createRunNotifier({
            hasFocus: () => document.hasFocus(),
            notificationsOn: async () => (await queryClient.fetchQuery(preferencesQuery)).run_notifications !== false,
            sessionTitle: (id) => queryClient.getQueryData<Session[]>(queryKeys.sessions)?.find((s) => s.id === id)?.title ?? null,
            translate: (key) => t(key),
            sendNative: (title, body) => notify(title, body, { native: true }),
            warn: (message, fields) => logger.warn(message, fields),
        });
        return (sessionId, action, timeline) => void notifier(sessionId, action, timeline);
    }, [queryClient]);
}
