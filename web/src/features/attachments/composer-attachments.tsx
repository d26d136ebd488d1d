// The composer's attachments: the pending chips, their preparation, the status line, the attach button,
// drops on the window and pastes.
import { useQuery } from "@tanstack/react-query";
import { Loader2, Paperclip, TriangleAlert, X } from "lucide-react";
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { LocalAttachment, WorkspaceList } from "@/bindings/commands";
import { Button } from "@/components/ui/button";
import { getClient } from "@/features/api/holder";
import { messageAttachmentFromLocal } from "@/features/api/local-attachment";
import type { MessageAttachment, Session } from "@/features/api/schemas";
import type { SessionTimeline } from "@/features/runs/types";
import { cn } from "@/lib/utils";

import { attachmentsQuery, useAttachmentActions, useThumbnail, type AttachmentActions } from "./attachment-actions";
import { factDirection, formatBytes, mediaFacts } from "./format";
import { KindIcon } from "./kind-icon";
import { classifyFromOffers, classifyPaste, isEditableTarget, pasteContentOf } from "./paste";
import { limitConcurrency, PREPARATIONS_AT_ONCE } from "./preparation-slots";

export const MAX_PENDING_ATTACHMENTS = 10;

export type Preparation = { status: "preparing" } | { status: "ready"; meta: unknown } | { status: "failed"; message: string };

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** Ids of attachments already sent: those of every artist message in the timeline. */
export function sentAttachmentIds(timeline: SessionTimeline | null | undefined): Set<string> {
    const ids = new Set<string>();
    for (const item of timeline?.items ?? []) {
        if (item.kind === "user") for (const attachment of item.attachments ?? []) ids.add(attachment.id);
    }
    return ids;
}

/** The problem a chip shows, if any: a stored state other than ready, else a failed preparation. */
export function attachmentProblem(attachment: LocalAttachment, preparation: Preparation | undefined, t: Translate): string | null {
    if (attachment.state !== "ready") return t(`qo.attachments.state.${attachment.state}`);
    return preparation?.status === "failed" ? preparation.message : null;
}

/** The attachments a message takes now: stored and prepared. A failed one stays behind. */
export function readyToSend(pending: LocalAttachment[], preparations: Record<string, Preparation>): MessageAttachment[] {
    return pending.flatMap((attachment) => {
        const preparation = preparations[attachment.id];
        return attachment.state === "ready" && preparation?.status === "ready" ? [messageAttachmentFromLocal(attachment, preparation.meta)] : [];
    });
}

/** The status line above the text field, or none. */
export function attachmentStatus(
    dragging: number,
    pending: LocalAttachment[],
    modelTakesImages: boolean,
    t: Translate,
): { text: string; warning: boolean } | null {
    if (dragging > 0) return { text: t("qo.attachments.dropToAttach", { count: dragging }), warning: false };
    if (pending.length === 0) return null;
    if (pending.length > MAX_PENDING_ATTACHMENTS) return { text: t("qo.attachments.tooMany", { max: MAX_PENDING_ATTACHMENTS }), warning: true };
    const visual = pending.some((attachment) => attachment.kind === "image" || attachment.kind === "video");
    return { text: t(visual && !modelTakesImages ? "qo.attachments.described" : "qo.attachments.privacy"), warning: false };
}

/** A paste under way: its chip shows from the key press until the paste is stored or refused. */
export type PasteInFlight = { id: number };

export type ComposerAttachments = {
    available: boolean;
    workspaceId: string;
    pending: LocalAttachment[];
    preparations: Record<string, Preparation>;
    ready: MessageAttachment[];
    /** Too many, or one still being prepared or pasted. */
    blocksSending: boolean;
    dragging: number;
    actions: AttachmentActions;
    remove(id: string): void;
    pastes: PasteInFlight[];
    /** Runs the paste action with a chip of its own; `fallback` as for `actions.paste`. */
    paste(fallback: () => File[]): void;
    /** Removes a paste's chip; what it stores is then removed again. */
    cancelPaste(id: number): void;
    /** The clipboard's target names as the native side last told them, null while unknown. */
    clipboardOffers: { readonly current: readonly string[] | null };
};

export function useComposerAttachments(
    session: Pick<Session, "id" | "workspaceId">,
    timeline: SessionTimeline | null | undefined,
    folders: WorkspaceList | null | undefined,
): ComposerAttachments {
    const client = getClient();
    const workspaceId = session.workspaceId ?? "";
    const local = folders?.workspaces.some((folder) => folder.id === session.workspaceId) ?? false;
    const available = client.attachments.available && (client.mode === "demo" || local);
    const scope = useMemo(() => ({ workspaceId, sessionId: session.id }), [workspaceId, session.id]);
    const actions = useAttachmentActions(scope);
    const stored = useQuery(attachmentsQuery(scope, available));
    const sent = useMemo(() => sentAttachmentIds(timeline), [timeline]);
    // Until the session's timeline is known, nothing tells a sent attachment from a pending one: after a restart
    // every stored attachment would come back as pending and go out again with the next message.
    const known = timeline !== null && timeline !== undefined;
    const pending = useMemo(
        () => (available && known ? (stored.data ?? []).filter((a) => !sent.has(a.id)) : []),
        [available, known, stored.data, sent],
    );

    // Each stored attachment is prepared once while this composer lives.
    const [preparations, setPreparations] = useState<Record<string, Preparation>>({});
    const started = useRef(new Set<string>());
    const slots = useRef(limitConcurrency(PREPARATIONS_AT_ONCE));
    const { t } = useTranslation();
    useEffect(() => {
        for (const attachment of pending) {
            if (attachment.state !== "ready" || started.current.has(attachment.id)) continue;
            started.current.add(attachment.id);
            const set = (preparation: Preparation | null) =>
                setPreparations((held) => {
                    if (!started.current.has(attachment.id)) return held;
                    if (preparation === null) return held;
                    return { ...held, [attachment.id]: preparation };
                });
            set({ status: "preparing" });
            // One removed while it waited is not prepared.
            const prepare = () =>
                started.current.has(attachment.id)
                    ? actions.prepare(attachment.id)
                    : Promise.resolve({ id: attachment.id, status: "cancelled", message: null, meta: null });
            slots.current.run(prepare).then(
                (answer) => {
                    if (answer.status === "ready") set({ status: "ready", meta: answer.meta });
                    else if (answer.status === "failed") set({ status: "failed", message: answer.message || t("qo.attachments.unreadable") });
                    // A cancelled preparation changes nothing.
                },
                (error: unknown) => set({ status: "failed", message: error instanceof Error ? error.message : t("qo.attachments.unreadable") }),
            );
        }
    }, [pending, actions, t]);

    const clipboardOffers = useRef<readonly string[] | null>(null);
    useEffect(() => {
        if (!available) return;
        const off = client.attachments.onClipboardOffers((offers) => {
            clipboardOffers.current = offers;
        });
        return () => {
            off();
            clipboardOffers.current = null;
        };
    }, [available, client]);

    const [pastes, setPastes] = useState<PasteInFlight[]>([]);
    const cancelledPastes = useRef(new Set<number>());
    const nextPaste = useRef(1);
    const paste = useCallback(
        (fallback: () => File[]) => {
            const id = nextPaste.current++;
            setPastes((held) => [...held, { id }]);
            void actions.paste(fallback, () => !cancelledPastes.current.has(id)).finally(() => {
                cancelledPastes.current.delete(id);
                setPastes((held) => held.filter((entry) => entry.id !== id));
            });
        },
        [actions],
    );
    const cancelPaste = useCallback((id: number) => {
        cancelledPastes.current.add(id);
        setPastes((held) => held.filter((entry) => entry.id !== id));
    }, []);

    const [dragging, setDragging] = useState(0);
    useEffect(() => {
        if (!available) return;
        const offDragging = client.attachments.onDragging(setDragging);
        const offDropped = client.attachments.onDropped((drop) => {
            setDragging(0);
            void actions.drop(drop.drop_id);
        });
        return () => {
            offDragging();
            offDropped();
        };
    }, [available, client, actions]);

    const remove = useCallback(
        (id: string) => {
            started.current.delete(id);
            setPreparations(({ [id]: _forgotten, ...rest }) => rest);
            void actions.remove(id);
        },
        [actions],
    );

    const ready = readyToSend(pending, preparations);
    const blocksSending =
        pending.length > MAX_PENDING_ATTACHMENTS ||
        pastes.length > 0 ||
        pending.some((attachment) => preparations[attachment.id]?.status === "preparing");
    return {
        available,
        workspaceId,
        pending,
        preparations,
        ready,
        blocksSending,
        dragging,
        actions,
        remove,
        pastes,
        paste,
        cancelPaste,
        clipboardOffers,
    };
}

/**
 * Pasting into the text field (or outside any editable field): files and images attach, text goes on as text.
 * `appendText` receives the plain text of a text paste made outside an editable field.
 */
export function usePasteToAttach(attachments: ComposerAttachments, appendText: (text: string) => void) {
    const handle = useCallback(
        (event: ClipboardEvent, inField: boolean) => {
            if (!event.clipboardData) return false;
            const data = event.clipboardData;
            // An image alone on the clipboard is read by the native side only: the web view's clipboard is not touched.
            if (attachments.available && classifyFromOffers(attachments.clipboardOffers.current) === "attachment") {
                event.preventDefault();
                attachments.paste(() => []);
                return true;
            }
            if (attachments.available && classifyPaste(pasteContentOf(data)) === "attachment") {
                event.preventDefault();
                const files = Array.from(data.files);
                attachments.paste(() => files);
                return true;
            }
            if (!inField) {
                const text = data.getData("text/plain");
                if (text !== "") {
                    event.preventDefault();
                    appendText(text);
                }
            }
            return false;
        },
        [attachments, appendText],
    );
    useEffect(() => {
        const onPaste = (event: ClipboardEvent) => {
            if (event.defaultPrevented || isEditableTarget(event.target)) return;
            handle(event, false);
        };
        window.addEventListener("paste", onPaste);
        return () => window.removeEventListener("paste", onPaste);
    }, [handle]);
    return (event: React.ClipboardEvent) => {
        handle(event.nativeEvent, true);
    };
}

export function AttachButton({ attachments }: { attachments: ComposerAttachments }) {
    const { t } = useTranslation();
    const hint = attachments.available ? t("qo.attachments.attachHint", { shortcut: "Ctrl+V" }) : t("qo.attachments.needsFolder");
    return (
        <Button
            size="icon"
            variant="ghost"
            data-testid="attach-button"
            aria-label={t("qo.attachments.attach")}
            title={hint}
            disabled={!attachments.available}
            onClick={() => void attachments.actions.pick()}
        >
            <Paperclip />
        </Button>
    );
}

function ChipThumbnail({ workspaceId, attachment, prepared }: { workspaceId: string; attachment: LocalAttachment; prepared: boolean }) {
    const thumbnail = useThumbnail(workspaceId, attachment.id, attachment.has_thumbnail || prepared);
    if (thumbnail.data) return <img src={thumbnail.data} alt="" data-testid="attachment-thumbnail" className="size-9 shrink-0 rounded object-cover" />;
    return (
        <span className="flex size-9 shrink-0 items-center justify-center rounded bg-muted">
            <KindIcon kind={attachment.kind} className="size-4 text-muted-foreground" />
        </span>
    );
}

export function AttachmentChip({
    attachment,
    preparation,
    workspaceId,
    onOpen,
    onRemove,
}: {
    attachment: LocalAttachment;
    preparation: Preparation | undefined;
    workspaceId: string;
    onOpen(): void;
    onRemove(): void;
}) {
    const { t, i18n } = useTranslation();
    const problem = attachmentProblem(attachment, preparation, t);
    const preparing = preparation?.status === "preparing";
    const facts = [
        ...(preparation?.status === "ready" ? mediaFacts(attachment.kind, preparation.meta, t, i18n.language) : []),
        formatBytes(attachment.bytes),
        ...(attachment.copied ? [] : [t("qo.attachments.referenced")]),
    ];
    return (
        <li
            data-testid="attachment-chip"
            data-state={problem ? "problem" : (preparation?.status ?? "stored")}
            title={problem ?? attachment.name}
            className={cn("group relative flex w-56 items-center rounded-lg border border-border bg-surface", problem && "border-amber-500")}
        >
            <button
                type="button"
                aria-label={t("qo.attachments.open", { name: attachment.name })}
                onClick={onOpen}
                className="flex min-w-0 flex-1 items-center gap-2 p-1.5 text-start"
            >
                <ChipThumbnail workspaceId={workspaceId} attachment={attachment} prepared={preparation?.status === "ready"} />
                <span className="flex min-w-0 flex-col">
                    <span className="truncate text-xs font-medium">{attachment.name}</span>
                    <span data-testid="attachment-status" className={cn("flex items-center gap-1 truncate text-[11px] text-muted-foreground", problem && "text-amber-500")}>
                        {preparing ? (
                            <>
                                <Loader2 className="size-3 animate-spin" />
                                {t("qo.attachments.preparing")}
                            </>
                        ) : problem ? (
                            <>
                                <TriangleAlert className="size-3 shrink-0" />
                                <span className="truncate">{problem}</span>
                            </>
                        ) : (
                            <span className="min-w-0 truncate">
                                {facts.map((fact, index) => (
                                    <Fragment key={index}>
                                        {index > 0 && " · "}
                                        <bdi dir={factDirection(fact)}>{fact}</bdi>
                                    </Fragment>
                                ))}
                            </span>
                        )}
                    </span>
                </span>
            </button>
            <button
                type="button"
                data-testid="attachment-remove"
                aria-label={t("qo.attachments.removeNamed", { name: attachment.name })}
                title={t(preparing ? "qo.attachments.cancel" : "qo.attachments.remove")}
                onClick={onRemove}
                className="absolute -end-1.5 -top-1.5 hidden size-5 items-center justify-center rounded-full border border-border bg-popover group-focus-within:flex group-hover:flex"
            >
                <X className="size-3" />
            </button>
        </li>
    );
}

/** A paste under way, in the same look as a chip being prepared; removing it cancels the paste. */
export function PastingChip({ onCancel }: { onCancel(): void }) {
    const { t } = useTranslation();
    const name = t("qo.attachments.fromClipboard");
    return (
        <li
            data-testid="attachment-chip"
            data-state="preparing"
            data-pasting="true"
            aria-busy="true"
            title={name}
            className="group relative flex w-56 items-center rounded-lg border border-border bg-surface"
        >
            <span className="flex min-w-0 flex-1 items-center gap-2 p-1.5 text-start">
                <span className="flex size-9 shrink-0 items-center justify-center rounded bg-muted">
                    <Loader2 className="size-4 animate-spin text-muted-foreground" />
                </span>
                <span className="flex min-w-0 flex-col">
                    <span className="truncate text-xs font-medium">{name}</span>
                    <span data-testid="attachment-status" className="flex items-center gap-1 truncate text-[11px] text-muted-foreground">
                        {t("qo.attachments.preparing")}
                    </span>
                </span>
            </span>
            <button
                type="button"
                data-testid="attachment-remove"
                aria-label={t("qo.attachments.removeNamed", { name })}
                title={t("qo.attachments.cancel")}
                onClick={onCancel}
                className="absolute -end-1.5 -top-1.5 flex size-5 items-center justify-center rounded-full border border-border bg-popover"
            >
                <X className="size-3" />
            </button>
        </li>
    );
}

/** The pending chips and the status line, above the composer's text field. */
export function PendingAttachments({ attachments, modelTakesImages }: { attachments: ComposerAttachments; modelTakesImages: boolean }) {
    const { t } = useTranslation();
    const status = attachmentStatus(attachments.dragging, attachments.pending, modelTakesImages, t);
    return (
        <>
            {(attachments.pending.length > 0 || attachments.pastes.length > 0) && (
                <ul aria-label={t("qo.attachments.pending")} data-testid="pending-attachments" data-volatile className="flex flex-wrap gap-2">
                    {attachments.pending.map((attachment) => (
                        <AttachmentChip
                            key={attachment.id}
                            attachment={attachment}
                            preparation={attachments.preparations[attachment.id]}
                            workspaceId={attachments.workspaceId}
                            onOpen={() => void attachments.actions.open(attachment.id)}
                            onRemove={() => attachments.remove(attachment.id)}
                        />
                    ))}
                    {attachments.pastes.map((paste) => (
                        <PastingChip key={`paste-${paste.id}`} onCancel={() => attachments.cancelPaste(paste.id)} />
                    ))}
                </ul>
            )}
            {status && (
                <p
                    data-testid="attachment-status-line"
                    role={status.warning ? "alert" : undefined}
                    className={cn("px-1 text-xs text-muted-foreground", status.warning && "text-amber-500")}
                >
                    {status.text}
                </p>
            )}
        </>
    );
}

