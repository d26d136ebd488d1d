// The native work the first screen waits for, asked for as soon as the page's script runs rather than after the
// first render: the session restore (which decides between the sign-in screen and the layout) and, once the
// restore names an account, the session list the layout's sidebar draws and the layout's own chunk. (The
// preferences are asked for alongside, by `startLanguage`, for the window's language; the stored theme is already
// applied before any answer.)
// The queries are the same ones the screens use, so their hooks find the answers in the cache (or the requests
// already under way) instead of asking again.
import type { QueryClient } from "@tanstack/react-query";

import { dropSessionListEarly } from "@/features/api/early-requests";
import { getClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { restoreQuery } from "@/features/auth/use-session-restore";
import { SESSIONS_STALE_MS } from "@/features/sessions/session-queries";

import { loadSignedInParts } from "./signed-in";

/**
 * Asks for the restore, then for a signed-in artist the session list and the signed-in parts. Settles (never
 * rejects) once the answers the first screen draws from are in the cache and the parts are in, failed ones included.
 */
export function startEarly(queryClient: QueryClient): Promise<void> {
    return queryClient.prefetchQuery(restoreQuery).then(() => {
        if (!queryClient.getQueryData(queryKeys.restore)) {
            dropSessionListEarly();
            return;
        }
        const sessions = queryClient.prefetchQuery({
            queryKey: queryKeys.sessions,
            queryFn: () => getClient().listSessions(),
            staleTime: SESSIONS_STALE_MS,
        });
        // The layout's own code, unless the start already asked for it; a failed load leaves the window's spinner.
        const parts = loadSignedInParts().then(
            () => {},
            () => {},
        );
        return Promise.all([sessions, parts]).then(() => {});
    });
}

/** Settles when `answers` does or after `limitMs`, whichever comes first. */
export function waitAtMost(answers: Promise<unknown>, limitMs: number): Promise<void> {
    return new Promise((resolve) => {
        const timer = setTimeout(resolve, limitMs);
        const done = () => {
            clearTimeout(timer);
            resolve();
        };
        answers.then(done, done);
    });
}

/**
 * Runs `work` in a task of its own once `after` has settled, or at once when there is nothing to wait for. A task
 * queued before a frame runs between that frame and the task after it: warm-ups wait for the paint they would delay.
 */
export function taskAfter(after: Promise<unknown> | null, work: () => void): void {
    const queue = () => void setTimeout(work, 0);
    if (after) after.then(queue, queue);
    else queue();
}
