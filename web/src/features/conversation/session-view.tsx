// The open session: its header, the conversation (or its loading, failed and empty states), the
// update notice and the composer.
import { Copy, Loader2, MoreHorizontal, TriangleAlert } from "lucide-react";
import { useLayoutEffect, useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";

import { PendingValue } from "@/components/pending-value";
import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { errorText } from "@/features/api/errors";
import { useMissingFilesOnFocus } from "@/features/attachments/attachment-actions";
import type { Session } from "@/features/api/schemas";
import { useAppsReport } from "@/features/apps/apps-queries";
import { useAppsStore } from "@/features/apps/apps-store";
import { appEntries, readyEntries } from "@/features/apps/entries";
import { useHelperStatus, useWorkspaces } from "@/features/computer/helper-status";
import { ConversationHeader } from "@/features/layout/panel-header";
import { usePlatform } from "@/features/platform/platform";
import { useTimeline } from "@/features/runs/timeline-query";
import type { SessionTimeline } from "@/features/runs/types";
import { localFolderOf } from "@/features/sessions/composer-model";
import { applicationLabel } from "@/features/sessions/session-list";
import { useComposerStore } from "@/stores/composer-store";

import { ConversationAnnouncer } from "./announcer";
import { Conversation, type ConversationContext } from "./conversation-context";
import { type ExampleShape, keepExampleShapes, keptExampleShapes } from "./example-shapes";
import { exampleKeys } from "./examples";
import { TimelineView } from "./timeline-view";

/** What the header's transcript buttons do; filled by connect-screens.tsx, the buttons stay disabled until then. */
export type TranscriptActions = { copyClean(session: Session, timeline: SessionTimeline): void; copyDiagnostic(session: Session, timeline: SessionTimeline): void };
let transcriptActions: TranscriptActions | null = null;
export function setTranscriptActions(actions: TranscriptActions): void {
    transcriptActions = actions;
}

function HeaderStatus({ timeline }: { timeline: SessionTimeline | undefined }) {
    const { t } = useTranslation();
    if (!timeline || timeline.activeRunId === null) return null;
    if (timeline.stream === "offline" || timeline.stream === "reconnecting") {
        return (
            <span data-testid="session-status" className="flex items-center gap-1 text-xs text-ember">
                <TriangleAlert className="size-3.5" aria-hidden />
                {t(timeline.stream === "offline" ? "qo.session.offline" : "qo.session.reconnecting")}
            </span>
        );
    }
    return (
        <span data-testid="session-status" className="flex items-center gap-1 text-xs text-muted-foreground">
            <Loader2 className="size-3.5 animate-spin" aria-hidden />
            {t("qo.session.working")}
        </span>
    );
}

function SessionHeader({ session, timeline }: { session: Session; timeline: SessionTimeline | undefined }) {
    const { t } = useTranslation();
    const empty = !timeline || timeline.items.length === 0 || transcriptActions === null;
    return (
        <ConversationHeader testId="session-header">
            <h1 data-testid="session-title" className="min-w-0 truncate text-sm font-medium">
                {session.title}
            </h1>
            {session.application && <span className="shrink-0 text-xs text-muted-foreground">{applicationLabel(session.application)}</span>}
            <span className="ms-auto flex shrink-0 items-center gap-1" style={{ WebkitAppRegion: "no-drag" } as React.CSSProperties}>
                <HeaderStatus timeline={timeline} />
                <Button
                    size="icon"
                    variant="ghost"
                    className="size-7"
                    data-testid="copy-transcript"
                    aria-label={t("qo.session.copyHistory")}
                    title={t("qo.session.copyHistory")}
                    disabled={empty}
                    onClick={() => timeline && transcriptActions?.copyClean(session, timeline)}
                >
                    <Copy />
                </Button>
                <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                        <Button size="icon" variant="ghost" className="size-7" data-testid="session-more" aria-label={t("qo.session.more")} title={t("qo.session.more")} disabled={empty}>
                            <MoreHorizontal />
                        </Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end">
                        <DropdownMenuItem onSelect={() => timeline && transcriptActions?.copyDiagnostic(session, timeline)}>{t("qo.session.copyDiagnostic")}</DropdownMenuItem>
                    </DropdownMenuContent>
                </DropdownMenu>
            </span>
        </ConversationHeader>
    );
}

function LoadingPlaceholder() {
    const { t } = useTranslation();
    return (
        <div role="status" aria-label={t("qo.session.loading")} data-testid="timeline-loading" className="mx-auto flex w-full max-w-[800px] flex-col gap-3 p-4">
            <div className="h-10 w-1/2 self-end rounded-2xl bg-muted" />
            {[90, 75, 85, 40].map((width) => (
                <div key={width} className="h-3 rounded bg-muted" style={{ width: `${width}%` }} />
            ))}
        </div>
    );
}

/** The ready applications of this computer, in the applications list's order; null while the report is on its way. */
function useReadyApplications(): string[] | null {
    const report = useAppsReport();
    const tests = useAppsStore((state) => state.tests);
    const platform = usePlatform();
    if (report.isPending && report.failureCount === 0) return null;
    return readyEntries(appEntries(report.data, tests, platform)).map((entry) => entry.id);
}

/** An example still on its way, drawn as the page's copy draws one: its box, with a neutral bar of its text's size. */
function PendingExample({ shape }: { shape: ExampleShape }) {
    return (
        <div data-testid="example-pending" className="rounded-lg border p-3 text-start text-sm">
            <PendingValue className="max-w-full" style={{ width: shape.width > 0 ? `${shape.width}px` : "100%", height: `${shape.height}px` }} />
        </div>
    );
}

function EmptyState({ session }: { session: Session }) {
    const { t } = useTranslation();
    const ready = useReadyApplications();
    // The examples follow this computer's applications: neutral boxes until they are known, not other applications'.
    const examples = session.deviceId === null ? exampleKeys([]) : ready === null ? null : exampleKeys(ready);
    // Until then, the number and shapes the page drew last, which the copy at this start pictured in the same places.
    const waitingShapes = useMemo(() => keptExampleShapes(), []);
    const grid = useRef<HTMLDivElement>(null);
    useLayoutEffect(() => {
        if (examples && grid.current) keepExampleShapes([...grid.current.querySelectorAll<HTMLElement>("[data-testid=example] > span")]);
    });
    return (
        <div data-testid="timeline-empty" className="mx-auto flex h-full max-w-[800px] flex-col items-center justify-center gap-3 p-8 text-center">
            <h2 className="text-xl font-semibold">{t("qo.session.emptyTitle")}</h2>
            <p className="max-w-md text-muted-foreground">
                {session.application ? t("qo.session.emptyHintApp", { app: applicationLabel(session.application) }) : t("qo.session.emptyHint")}
            </p>
            <div ref={grid} className="grid w-full max-w-xl grid-cols-1 gap-2 sm:grid-cols-2">
                {examples === null && waitingShapes.map((shape, place) => <PendingExample key={place} shape={shape} />)}
                {examples?.map((key) => (
                    <button
                        key={key}
                        type="button"
                        data-testid="example"
                        className="rounded-lg border p-3 text-start text-sm hover:bg-accent"
                        onClick={() => useComposerStore.getState().setDraft(session.id, t(key))}
                    >
                        {/* Offered from this computer's ready applications, which may differ at the next start. */}
                        <span data-volatile>{t(key)}</span>
                    </button>
                ))}
            </div>
        </div>
    );
}

function Body({ session }: { session: Session }) {
    const { t } = useTranslation();
    const timeline = useTimeline(session.id);
    if (timeline.isError && !timeline.data) {
        return (
            <div role="alert" data-testid="timeline-failed" className="mx-auto flex max-w-md flex-col items-center gap-2 p-8 text-center">
                <h2 className="font-medium">{t("qo.session.loadFailed")}</h2>
                <p className="text-sm text-muted-foreground">{errorText(timeline.error, t)}</p>
                <Button variant="outline" onClick={() => void timeline.refetch()}>
                    {t("qo.common.retry")}
                </Button>
            </div>
        );
    }
    if (!timeline.data) return <LoadingPlaceholder />;
    if (timeline.data.items.length === 0) return <EmptyState session={session} />;
    return <TimelineView key={session.id} timeline={timeline.data} />;
}

export function SessionView({ session, composer }: { session: Session; composer: React.ReactNode }) {
    const timeline = useTimeline(session.id);
    useMissingFilesOnFocus();
    const helper = useHelperStatus();
    const workspaces = useWorkspaces();
    const localFolder = localFolderOf(session, workspaces.data);
    const pendingApprovals = helper.data?.pending_approvals;
    const helperReadAt = helper.dataUpdatedAt;
    const helperFailedAt = helper.errorUpdatedAt;
    const activeRunId = timeline.data?.activeRunId ?? null;
    const context = useMemo<ConversationContext>(
        () => ({ session, localFolder, pendingApprovals: pendingApprovals ?? [], helperReadAt, helperFailedAt, activeRunId }),
        [session, localFolder, pendingApprovals, helperReadAt, helperFailedAt, activeRunId],
    );
    return (
        <div data-testid="session-view" data-session-id={session.id} className="flex h-full flex-col bg-background">
            <SessionHeader session={session} timeline={timeline.data} />
            {/* Says what changes in this session into the window's live region. */}
            <ConversationAnnouncer key={session.id} items={timeline.data?.items} activeRunId={activeRunId} />
            <Conversation.Provider value={context}>
                <div className="min-h-0 flex-1">
                    <Body session={session} />
                </div>
            </Conversation.Provider>
            {composer}
        </div>
    );
}

