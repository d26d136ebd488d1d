// Copying the open session's transcript: the palette commands and the session header's buttons call this.
import type { QueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import type { SessionTimeline } from "@/features/runs/types";
import { i18n, t } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { cleanTranscript, diagnosticTranscript, type TranscriptSession } from "./transcripts";

export type TranscriptKind = "clean" | "diagnostic";

/** Writes text to the clipboard; the selection-copy route is for a page the clipboard interface refuses. */
export async function writeClipboard(text: string): Promise<void> {
    try {
        if (!navigator.clipboard?.writeText) throw new Error("no clipboard interface");
        await navigator.clipboard.writeText(text);
        return;
    } catch {
        const field = document.createElement("textarea");
        field.value = text;
        field.setAttribute("readonly", "");
        field.style.position = "fixed";
        field.style.opacity = "0";
        document.body.appendChild(field);
        field.select();
        const copied = document.execCommand("copy");
        field.remove();
        if (!copied) throw new Error("The clipboard refused the text");
    }
}

export function transcriptText(kind: TranscriptKind, session: TranscriptSession, timeline: SessionTimeline): string {
    return kind === "clean" ? cleanTranscript(session, timeline, t, i18n.language) : diagnosticTranscript(session, timeline);
}

/** Copies a transcript, then tells how it went; a failed write changes nothing but the toast. */
export async function copyTranscript(
    kind: TranscriptKind,
    session: TranscriptSession,
    timeline: SessionTimeline,
    write: (text: string) => Promise<void> = writeClipboard,
): Promise<boolean> {
    try {
        await write(transcriptText(kind, session, timeline));
        toast.success(t("qo.session.copied"));
        return true;
    } catch {
        toast.error(t("qo.session.copyFailed"));
        return false;
    }
}

/** The open session and its cached timeline, when the timeline has items to copy. */
export function openSessionWithItems(queryClient: QueryClient): { session: Session; timeline: SessionTimeline } | null {
    const { view, activeSessionId } = useWorkspaceStore.getState();
    if (view !== "session" || activeSessionId === null) return null;
    const session = queryClient.getQueryData<Session[]>(queryKeys.sessions)?.find((s) => s.id === activeSessionId);
    const timeline = queryClient.getQueryData<SessionTimeline>(queryKeys.timeline(activeSessionId));
    if (!session || !timeline || timeline.items.length === 0) return null;
    return { session, timeline };
}
