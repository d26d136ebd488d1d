// What an expired session leaves behind for the sign-in screen: that it expired (the screen says so until the
// artist signs in again) and the session that was open, reopened when the same account signs in, with its draft.
import { create } from "zustand";

import type { Account } from "@/bindings/commands";
import { useWorkspaceStore } from "@/stores/workspace-store";

type Expired = { accountId: string; sessionId: string | null };

export const useExpiredSession = create<{ expired: Expired | null }>()(() => ({ expired: null }));

/** Notes the account and its open session; called just before the account is dropped. */
export function noteExpiredSession(): void {
    const { account, activeSessionId } = useWorkspaceStore.getState();
    if (account) useExpiredSession.setState({ expired: { accountId: account.id, sessionId: activeSessionId } });
}

/** After a sign-in: the same account gets back the session it had open; another account starts as usual. */
export function resumeAfterSignIn(account: Account): void {
    const expired = useExpiredSession.getState().expired;
    useExpiredSession.setState({ expired: null });
    if (expired?.sessionId && expired.accountId === account.id) useWorkspaceStore.getState().openSession(expired.sessionId);
}
