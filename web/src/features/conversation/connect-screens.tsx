// What other screens draw inside the conversation: the chips of a sent message's attachments and the
// header's transcript copies. Called once at start, before the first session is drawn.
import { SentAttachmentChips } from "@/features/attachments/sent-chips";
import type { UserItem } from "@/features/runs/types";
import { copyTranscript } from "@/features/transcripts/copy-transcript";

import { useConversation } from "./conversation-context";
import { setAttachmentChips } from "./item-views";
import { setTranscriptActions } from "./session-view";

/** The attachments open from the session's own folder. */
function MessageAttachmentChips({ item }: { item: UserItem }) {
    const { session } = useConversation();
    return <SentAttachmentChips attachments={item.attachments ?? []} workspaceId={session.workspaceId} sessionId={session.id} />;
}

export function connectConversation(): void {
    setAttachmentChips(MessageAttachmentChips);
    setTranscriptActions({
        copyClean: (session, timeline) => void copyTranscript("clean", session, timeline),
        copyDiagnostic: (session, timeline) => void copyTranscript("diagnostic", session, timeline),
    });
}
