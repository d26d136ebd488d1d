// The attachments of a sent artist message: one chip each, opening the attachment from the session's folder.
import { useTranslation } from "react-i18next";

import type { MessageAttachment } from "@/features/api/schemas";

import { useAttachmentActions } from "./attachment-actions";
import { formatBytes } from "./format";
import { KindIcon } from "./kind-icon";

export function SentAttachmentChips({
    attachments,
    workspaceId,
    sessionId,
}: {
    attachments: readonly MessageAttachment[];
    workspaceId: string;
    sessionId: string;
}) {
    const { t } = useTranslation();
    const actions = useAttachmentActions({ workspaceId, sessionId });
    if (attachments.length === 0) return null;
    return (
        <ul data-testid="sent-attachments" className="flex flex-wrap justify-end gap-1.5">
            {attachments.map((attachment) => (
                <li key={attachment.id}>
                    <button
                        type="button"
                        data-testid="sent-attachment"
                        title={t("qo.attachments.open", { name: attachment.name })}
                        onClick={() => void actions.open(attachment.id)}
                        className="flex max-w-64 items-center gap-1.5 rounded-md border border-border bg-surface px-2 py-1 text-xs"
                    >
                        {attachment.ordinal !== null && <span className="font-mono text-primary">A{attachment.ordinal}</span>}
                        <KindIcon kind={attachment.kind} className="size-3.5 shrink-0 text-muted-foreground" />
                        <span className="truncate">{attachment.name}</span>
                        <bdi dir="ltr" className="shrink-0 text-muted-foreground">{formatBytes(attachment.bytes)}</bdi>
                    </button>
                </li>
            ))}
        </ul>
    );
}
