// What every drawn item of one open session shares.
import { createContext, useContext } from "react";

import type { PendingApproval, Workspace } from "@/bindings/commands";
import type { Session } from "@/features/api/schemas";

export type ConversationContext = {
    session: Pick<Session, "id" | "application" | "deviceId" | "workspaceId">;
    /** The session's folder when it is registered on this computer. */
    localFolder: Workspace | null;
    /** The approvals this computer's helper waits on. */
    pendingApprovals: readonly PendingApproval[];
    /** When this computer's helper status was last read (ms since 1970; 0 before the first read). */
    helperReadAt: number;
    /** When a read of it last failed (ms since 1970; 0 when none has). */
    helperFailedAt: number;
    activeRunId: string | null;
};

export const Conversation = createContext<ConversationContext>({
    session: { id: "", application: null, deviceId: null, workspaceId: "" },
    localFolder: null,
    pendingApprovals: [],
    helperReadAt: 0,
    helperFailedAt: 0,
    activeRunId: null,
});

export const useConversation = () => useContext(Conversation);
