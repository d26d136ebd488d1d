// The native work the first screen waits for, asked for as soon as the page's script runs rather than after the
// first render: the session restore (which decides between the sign-in screen and the layout) and, once the
// restore names an account, the session list the layout's sidebar draws. (The preferences stay with the start of
// the application component: the stored theme is already applied, and their answer replaces it then.)
// The queries are the same ones the screens use, so their hooks find the answers in the cache (or the requests
// already under way) instead of asking again.
import type { QueryClient } from "@tanstack/react-query";

import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { restoreQuery } from "@/features/auth/use-session-restore";
import { SESSIONS_STALE_MS } from "@/features/sessions/session-queries";

export function startEarly(queryClient: QueryClient, onAccount: () => void = () => {}): void {
    void queryClient.prefetchQuery(restoreQuery).then(() => {
        if (!queryClient.getQueryData(queryKeys.restore)) return;
        onAccount();
        void queryClient.prefetchQuery({
            queryKey: queryKeys.sessions,
            queryFn: () => getClient().listSessions(),
            staleTime: SESSIONS_STALE_MS,
        });
    });
}
