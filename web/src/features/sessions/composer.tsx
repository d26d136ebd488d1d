// The composer under a session's conversation: the draft, sending or stopping, where the session works and the model.
import { useIsMutating, useMutation, useQuery } from "@tanstack/react-query";
import { Folder, Loader2, Monitor, SendHorizontal, Square, TriangleAlert } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { PendingValue } from "@/components/pending-value";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { showErrorToast } from "@/features/api/error-toast";
import { errorText } from "@/features/api/errors";
import { getClient } from "@/features/api/holder";
import type { MessageAttachment, ReasoningLevel, Session } from "@/features/api/schemas";
import { AttachButton, PendingAttachments, useComposerAttachments, usePasteToAttach } from "@/features/attachments/composer-attachments";
import { useUsageRefusalCheck } from "@/features/billing/billing-queries";
import { UsageBanner, useUsageBlockText } from "@/features/billing/usage-banner";
import { devicesQuery } from "@/features/auth/connection-banner";
import { useAppsStore } from "@/features/apps/apps-store";
import { localState, useHelperStatus, useWorkspaces } from "@/features/computer/helper-status";
import { useTimeline } from "@/features/runs/timeline-query";
import { isForcedUpdateError } from "@/features/updates/forced-update";
import { UpdateWaitingNotice } from "@/features/updates/update-waiting-notice";
import { useUpdateView } from "@/features/updates/use-update-view";
import { COMPOSER_FIELD_ID } from "@/lib/focus-return";
import { cn } from "@/lib/utils";
import { useComposerStore } from "@/stores/composer-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { composerPlace, isUsageRefusal, localFolderOf, localStatusText, modelView, sendFromComposer, type PlaceIcon } from "./composer-model";
import { thisComputerName } from "./host-name";
import { ModelPicker, useAgentModels } from "./model-picker";
import { sendEnabled, sendingDecision, type PendingAttachmentState, type SendingInput } from "./sending-rules";

const PLACE_ICONS: Record<PlaceIcon, typeof Folder> = { spinner: Loader2, warning: TriangleAlert, folder: Folder, computer: Monitor };

/** Puts a failed message back without losing anything typed since. */
export function restoredDraft(sent: string, current: string): string {
    return current === "" ? sent : `${sent}\n${current}`;
}

/** Marks a session's message sends, so that every place sending for it sees one in flight. */
export const sendMessageKey = (sessionId: string) => ["send-message", sessionId] as const;

/**
 * Sends a message with the composer's model and thinking choice; a failed message goes back to the draft. `onFailed`
 * takes the failure's text in place of the error toast.
 */
export function useSendMessage(session: Pick<Session, "id" | "workspaceId">, onFailed?: (text: string) => void) {
    const { t } = useTranslation();
    const refusalCheck = useUsageRefusalCheck();
    return useMutation({
        mutationKey: sendMessageKey(session.id),
        mutationFn: ({ text, attachments }: { text: string; attachments: MessageAttachment[] }) => {
            const { model, reasoning } = useComposerStore.getState();
            return sendFromComposer(
                session,
                { text, model, reasoning: reasoning as ReasoningLevel | null, attachments },
                { client: getClient(), deviceName: thisComputerName, translate: (key) => t(key) },
            );
        },
        retry: false,
        onError: (error, { text }) => {
            const composer = useComposerStore.getState();
            composer.setDraft(session.id, restoredDraft(text, composer.drafts[session.id] ?? ""));
            // A usage refusal is explained by the fresh summary (banner) or the warning toast, not the error text.
            if (isUsageRefusal(error)) void refusalCheck();
            else if (onFailed && !isForcedUpdateError(error)) onFailed(errorText(error, t));
            else showErrorToast(error, t);
        },
    });
}

function PlaceLine({ session }: { session: Session }) {
    const { t } = useTranslation();
    const helper = useHelperStatus();
    const workspaces = useWorkspaces();
    const devices = useQuery(devicesQuery);
    const setView = useWorkspaceStore((state) => state.setView);
    const folder = localFolderOf(session, workspaces.data);
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const local = folder ? localStatusText(helper.data, localState(helper.data, reconnecting), (key) => t(key)) : null;
    // The line follows the computer's state (offline, its name) or the helper's: a neutral box until it is read, and
    // one in the page's copy, as the next start may find it otherwise.
    if (folder ? helper.isPending : session.deviceId !== null && devices.isPending) {
        return (
            <div className="flex min-w-0 items-center gap-2">
                <PendingValue testId="composer-place-pending" className="h-4 w-48" />
            </div>
        );
    }
    const place = composerPlace(session, folder, devices.data, local, t);
    const Icon = PLACE_ICONS[place.icon];
    return (
        <div className="flex min-w-0 items-center gap-2">
            <span
                data-volatile
                data-testid="composer-place"
                title={place.path ?? undefined}
                className={cn("flex min-w-0 items-center gap-1.5 text-xs text-muted-foreground", place.warning && "text-amber-500")}
            >
                <Icon className={cn("size-3.5 shrink-0", place.icon === "spinner" && "animate-spin")} />
                <span className="truncate">{place.text}</span>
            </span>
            {place.openApps && (
                <Button size="sm" variant="ghost" onClick={() => setView("apps")}>
                    {t("qo.composer.openApps")}
                </Button>
            )}
        </div>
    );
}

/**
 * While a run is active, Escape anywhere (not already handled, not composing text) asks whether to stop it. The
 * composer's field handles its own Escape (it clears the draft), so typing never leads to this question.
 */
function StopDialog({ running, onStop }: { running: boolean; onStop(): void }) {
    const { t } = useTranslation();
    const [open, setOpen] = useState(false);
    useEffect(() => {
        if (!running) {
            setOpen(false);
            return;
        }
        const onKey = (event: KeyboardEvent) => {
            if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
            event.preventDefault();
            setOpen(true);
        };
        window.addEventListener("keydown", onKey);
        return () => window.removeEventListener("keydown", onKey);
    }, [running]);
    return (
        <Dialog open={open} onOpenChange={setOpen}>
            <DialogContent data-testid="stop-dialog" showClose={false}>
                <DialogHeader>
                    <DialogTitle>{t("qo.session.stop.title")}</DialogTitle>
                    <DialogDescription>{t("qo.session.stop.description")}</DialogDescription>
                </DialogHeader>
                <div className="flex justify-end gap-2">
                    <Button variant="outline" onClick={() => setOpen(false)}>
                        {t("qo.session.stop.keep")}
                    </Button>
                    <Button
                        variant="destructive"
                        data-testid="confirm-stop"
                        onClick={() => {
                            setOpen(false);
                            onStop();
                        }}
                    >
                        {t("qo.session.stop.confirm")}
                    </Button>
                </div>
            </DialogContent>
        </Dialog>
    );
}


/** Empties the field as an edit of its own, so that Ctrl+Z brings the text back; `clear` where the engine cannot. */
function clearField(el: HTMLTextAreaElement, clear: () => void): void {
    if (el.value === "") return;
    el.select();
    let edited = false;
    try {
        edited = document.execCommand("delete");
    } catch {
        // Not offered here: the text goes without an undo step.
    }
    if (!edited || el.value !== "") clear();
}

/** Sizes the field to what it shows: an empty field takes the placeholder's lines, which some engines leave out. */
function fitFieldToText(el: HTMLTextAreaElement): void {
    const max = window.innerHeight * 0.4;
    const empty = el.value === "";
    if (empty) el.value = el.placeholder;
    el.style.height = "auto";
    const needed = el.scrollHeight;
    if (empty) el.value = "";
    el.style.height = `${Math.min(needed, max)}px`;
    el.style.overflowY = needed > max ? "auto" : "hidden";
}
export function Composer({ session }: { session: Session }) {
    const { t } = useTranslation();
    const field = useRef<HTMLTextAreaElement>(null);
    const draft = useComposerStore((state) => state.drafts[session.id] ?? "");
    const insert = useComposerStore((state) => state.insert);
    const timeline = useTimeline(session.id);
    const running = (timeline.data?.activeRunId ?? null) !== null;
    // Why the last send failed, said beside the draft it gave back (a server that cannot be reached, for one).
    const [failure, setFailure] = useState<string | null>(null);
    const send = useSendMessage(session, setFailure);
    // A send from elsewhere (the Continue of a stopped run) counts too.
    const sendInFlight = useIsMutating({ mutationKey: sendMessageKey(session.id) }) > 0;
    const update = useUpdateView();
    const usageBlock = useUsageBlockText();
    const attachments = useComposerAttachments(session, timeline.data, useWorkspaces().data);
    const models = useAgentModels().data;
    const chosenModel = useComposerStore((state) => state.model);
    const modelTakesImages = models ? modelView(models, chosenModel, null).current.inputs.includes("image") : true;
    const onPaste = usePasteToAttach(attachments, (text) => {
        const composer = useComposerStore.getState();
        composer.setDraft(session.id, (composer.drafts[session.id] ?? "") + text);
        field.current?.focus();
    });
    const cancel = useMutation({
        mutationFn: () => getClient().cancelRun(session.id),
        onError: (error) => showErrorToast(error, t),
    });

    // Text another screen asks to insert goes in front of this session's draft.
    useEffect(() => {
        if (insert === null) return;
        const composer = useComposerStore.getState();
        composer.requestInsert(null);
        composer.setDraft(session.id, insert + (composer.drafts[session.id] ?? ""));
        field.current?.focus();
    }, [insert, session.id]);

    // As high as its text (or, empty, its placeholder), up to 40 % of the window, then scrolling; measured again
    // when the column's width changes, as when a preview opens beside it.
    const placeholder = t("qo.composer.placeholder");
    useLayoutEffect(() => {
        if (field.current) fitFieldToText(field.current);
    }, [draft, placeholder]);
    useEffect(() => {
        const el = field.current;
        if (!el || typeof ResizeObserver === "undefined") return;
        let width = el.clientWidth;
        const observer = new ResizeObserver(() => {
            if (el.clientWidth === width) return;
            width = el.clientWidth;
            fitFieldToText(el);
        });
        observer.observe(el);
        return () => observer.disconnect();
    }, []);

    const attachmentStates: PendingAttachmentState[] = attachments.pending.map((attachment) => {
        const status = attachments.preparations[attachment.id]?.status;
        if (status === "preparing") return "preparing";
        return attachments.ready.some((ready) => ready.id === attachment.id) ? "ready" : "failed";
    });
    const sending: SendingInput = {
        text: draft,
        usageBlock,
        updateRequired: update.required,
        runActive: running,
        sending: sendInFlight,
        attachments: attachmentStates,
    };
    const submit = () => {
        setFailure(null);
        const decision = sendingDecision(sending);
        if (!decision.send) {
            if (decision.refusal) toast.warning("key" in decision.refusal ? t(decision.refusal.key) : decision.refusal.text);
            return;
        }
        useComposerStore.getState().setDraft(session.id, "");
        send.mutate({ text: draft.trim(), attachments: attachments.ready });
    };

    return (
        <div data-testid="composer" className="mx-auto flex w-full max-w-[800px] shrink-0 flex-col gap-1.5 px-4 pb-3">
            <StopDialog running={running} onStop={() => cancel.mutate()} />
            <UsageBanner />
            <UpdateWaitingNotice />
            <PendingAttachments attachments={attachments} modelTakesImages={modelTakesImages} />
            {failure && (
                <p role="alert" data-testid="composer-failure" className="flex items-center gap-1.5 px-1 text-xs text-destructive">
                    <TriangleAlert className="size-3.5 shrink-0" aria-hidden />
                    {failure}
                </p>
            )}
            <div
                data-composer-box=""
                className={cn(
                    // The field draws no ring of its own: the whole box shows the app's focus ring around it.
                    "flex items-end gap-2 rounded-xl border border-border-strong bg-surface p-2 has-[textarea:focus-visible]:focus-ring",
                    attachments.dragging > 0 && "border-primary ring-2 ring-primary/40",
                )}
            >
                <AttachButton attachments={attachments} />
                <textarea
                    ref={field}
                    id={COMPOSER_FIELD_ID}
                    data-testid="composer-field"
                    rows={1}
                    autoFocus
                    aria-label={t("qo.composer.label")}
                    placeholder={placeholder}
                    value={draft}
                    onChange={(event) => useComposerStore.getState().setDraft(session.id, event.target.value)}
                    onPaste={onPaste}
                    onKeyDown={(event) => {
                        if (event.nativeEvent.isComposing) return;
                        if (event.key === "Escape") {
                            // Escape here clears what is typed; it never offers to stop the run (the stop dialog
                            // skips a handled key), which stays on the stop button.
                            event.preventDefault();
                            clearField(event.currentTarget, () => useComposerStore.getState().setDraft(session.id, ""));
                            return;
                        }
                        if (event.key !== "Enter" || event.shiftKey) return;
                        event.preventDefault();
                        submit();
                    }}
                    className="min-h-7 flex-1 resize-none bg-transparent px-1 py-1 text-sm outline-none"
                />
                {running ? (
                    <Button
                        size="icon"
                        variant="outline"
                        data-testid="composer-stop"
                        aria-label={t("qo.composer.stop")}
                        title={t("qo.composer.stop")}
                        disabled={cancel.isPending}
                        onClick={() => cancel.mutate()}
                    >
                        <Square />
                    </Button>
                ) : (
                    <Button
                        size="icon"
                        data-testid="composer-send"
                        aria-label={t("qo.composer.send")}
                        title={usageBlock ?? t("qo.composer.send")}
                        disabled={!sendEnabled(sending)}
                        onClick={submit}
                    >
                        {sendInFlight ? <Loader2 className="animate-spin" /> : <SendHorizontal className="rtl:-scale-x-100" />}
                    </Button>
                )}
            </div>
            <div className="flex items-center justify-between gap-2">
                <PlaceLine session={session} />
                <ModelPicker disabled={running} />
            </div>
        </div>
    );
}
