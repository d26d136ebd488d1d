// The right-hand panel: what the open session built, where it works, and behind "Details" the receipts,
// artifacts and last run's usage.
import { useQuery } from "@tanstack/react-query";
import { Box, ChevronDown, File, TriangleAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";

import { appsQueryOptions } from "@/features/apps/apps-queries";
import { useAppsStore } from "@/features/apps/apps-store";
import { devicesQuery } from "@/features/auth/connection-banner";
import { useHelperStatus } from "@/features/computer/helper-status";
import { InspectorHeader } from "@/features/layout/panel-header";
import { usePlatform } from "@/features/platform/platform";
import { useTimeline } from "@/features/runs/timeline-query";
import type { SessionTimeline, ToolItem } from "@/features/runs/types";
import { useSessions } from "@/features/sessions/session-queries";
import { activityLabel, type BuiltAsset, checkFailed, checkWordText, shownErrorCode, stepStatus, type Tone } from "@/features/conversation/steps";
import { PendingValue } from "@/components/pending-value";
import { WrappedPath } from "@/components/wrapped-path";
import { secondsText } from "@/lib/duration";
import { cn } from "@/lib/utils";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";
import { RevisionPreview } from "@/features/viewer/previews";

import { appsLine, artifacts, assetsOf, computerCard, type DotTone, previewedRevision, receiptTone, receipts } from "./inspector-model";

const DOT: Record<DotTone, string> = { ok: "bg-verdant", active: "bg-violet", error: "bg-destructive", idle: "bg-faint" };
const TONE_TEXT: Record<Tone, string> = {
    ok: "text-verdant",
    error: "text-destructive",
    warning: "text-ember",
    muted: "text-faint",
    active: "text-muted-foreground",
};

function Heading({ children }: { children: string }) {
    return <h3 className="qo-label px-1">{children}</h3>;
}

function AssetList({ assets }: { assets: BuiltAsset[] }) {
    const { t } = useTranslation();
    if (assets.length === 0) return <p className="px-1 text-muted-foreground">{t("qo.inspector.noAssets")}</p>;
    const preview = (path: string) => {
        useWorkspaceStore.getState().showPreview(path);
        useUiStore.getState().setRightSidebarVisible(true);
    };
    return (
        <ul className="flex flex-col gap-0.5">
            {assets.map((asset) => {
                const latest = asset.revisions[asset.revisions.length - 1];
                return (
                    <li key={asset.id}>
                        <button
                            type="button"
                            data-testid="inspector-asset"
                            onClick={() => preview(latest.path)}
                            className="flex w-full items-center gap-2 rounded-md px-1.5 py-1 text-start hover:bg-accent"
                        >
                            <Box className="size-4 shrink-0 text-muted-foreground" />
                            <span className="min-w-0 flex-1 truncate" dir="auto">
                                {asset.name}
                            </span>
                            <span className="shrink-0 text-xs text-muted-foreground">{t("qo.preview.revisionCount", { count: asset.revisions.length })}</span>
                            {checkFailed(latest.item) && (
                                <TriangleAlert role="img" aria-label={t("qo.made.checkFailed")} className="size-3.5 shrink-0 text-ember" />
                            )}
                        </button>
                    </li>
                );
            })}
        </ul>
    );
}

function ComputerCardView({ sessionDeviceId }: { sessionDeviceId: string | null }) {
    const { t } = useTranslation();
    const helper = useHelperStatus();
    const devices = useQuery(devicesQuery);
    const reconnecting = useAppsStore((state) => state.reconnecting);
    const card = computerCard({ deviceId: sessionDeviceId }, helper.data, devices.data, t, reconnecting);
    const apps = useQuery({ ...appsQueryOptions, enabled: card.thisComputer && card.ready });
    const tests = useAppsStore((state) => state.tests);
    const platform = usePlatform();
    const line = card.thisComputer && card.ready ? appsLine(apps.data, tests, platform, t) : null;
    // Which computer the card names and its state are known once the helper's status has answered, and, for a session
    // on another computer, the list of computers too; until then neutral boxes, not a provisional "Offline".
    const known =
        sessionDeviceId === null || (helper.status !== "pending" && (helper.data?.device_id === sessionDeviceId || devices.status !== "pending"));
    if (!known)
        return (
            <div data-testid="computer-card" data-tone="idle" className="flex items-start gap-2 rounded-lg border border-border bg-surface px-2.5 py-2">
                <PendingValue className="mt-1.5 size-2 rounded-full" />
                <div className="flex min-w-0 flex-col gap-1">
                    <PendingValue className="h-4 w-24" />
                    <PendingValue className="h-3 w-16" />
                </div>
            </div>
        );
    const appsPending = card.thisComputer && card.ready && apps.isPending && apps.failureCount === 0;
    return (
        <div data-testid="computer-card" data-tone={card.tone} className="flex items-start gap-2 rounded-lg border border-border bg-surface px-2.5 py-2">
            <span data-volatile className={cn("mt-1.5 size-2 shrink-0 rounded-full", DOT[card.tone], card.pulsing && "animate-pulse")} />
            <div className="flex min-w-0 flex-col">
                <span data-volatile className="truncate font-medium" dir="auto">
                    {card.name}
                </span>
                <span data-volatile className="text-xs text-muted-foreground">
                    {card.status}
                </span>
                {appsPending && <PendingValue className="mt-0.5 h-3 w-32" />}
                {line && (
                    <span data-testid="computer-apps" data-volatile className="text-xs text-muted-foreground">
                        {line}
                    </span>
                )}
            </div>
        </div>
    );
}

function ReceiptRow({ step }: { step: ToolItem }) {
    const { t, i18n } = useTranslation();
    const status = stepStatus(step);
    const receipt = step.receipt;
    const error = shownErrorCode(step);
    // [label, value, whether the value is a word of the interface rather than an id or a number]
    const facts: [string, string, boolean?][] = [];
    if (receipt?.jobId) facts.push([t("qo.tool.receipt.job"), receipt.jobId]);
    if (receipt?.verification) facts.push([t("qo.tool.receipt.verification"), checkWordText(receipt.verification, t), true]);
    if (receipt?.seconds !== null && receipt?.seconds !== undefined) facts.push([t("qo.tool.receipt.duration"), secondsText(receipt.seconds, t, i18n.language), true]);
    if (error) facts.push([t("qo.tool.receipt.error"), error]);
    return (
        <li data-testid="inspector-receipt" className="flex flex-col gap-0.5 rounded-md px-1.5 py-1">
            <div className="flex items-center gap-2">
                {/* The step as the conversation names it; the operation's own name is the tooltip. */}
                <span className="min-w-0 flex-1 truncate text-xs" title={step.operation}>
                    {activityLabel(step, t)}
                </span>
                <span data-tone={receiptTone(step)} className={cn("shrink-0 text-xs", TONE_TEXT[receiptTone(step)])}>{t(status.key, status.values)}</span>
            </div>
            {facts.map(([label, value, word]) => (
                <span key={label} className="text-2xs text-muted-foreground">
                    {label}: {word ? <bdi>{value}</bdi> : <bdi dir="ltr" className="font-mono">{value}</bdi>}
                </span>
            ))}
        </li>
    );
}

function Details({ timeline }: { timeline: SessionTimeline }) {
    const { t } = useTranslation();
    const steps = receipts(timeline);
    const refs = artifacts(timeline);
    return (
        <div data-testid="inspector-details" className="flex flex-col gap-3">
            <section className="flex flex-col gap-1">
                <Heading>{t("qo.inspector.receipts")}</Heading>
                {steps.length === 0 ? (
                    <p className="px-1 text-muted-foreground">{t("qo.inspector.noReceipts")}</p>
                ) : (
                    <ul>
                        {steps.map((step) => (
                            <ReceiptRow key={step.id} step={step} />
                        ))}
                    </ul>
                )}
            </section>
            <section className="flex flex-col gap-1">
                <Heading>{t("qo.inspector.artifacts")}</Heading>
                {refs.length === 0 ? (
                    <p className="px-1 text-muted-foreground">{t("qo.inspector.noArtifacts")}</p>
                ) : (
                    <ul>
                        {refs.map((ref) => (
                            <li key={ref.ref} data-testid="inspector-artifact" title={ref.operation} className="flex items-center gap-2 px-1.5 py-0.5">
                                <File className="size-3.5 shrink-0 text-muted-foreground" />
                                <span className="min-w-0 select-text font-mono text-xs" dir="ltr">
                                    <WrappedPath path={ref.ref} />
                                </span>
                            </li>
                        ))}
                    </ul>
                )}
            </section>
            {timeline.usage && (
                <section className="flex flex-col gap-1">
                    <Heading>{t("qo.inspector.lastRun")}</Heading>
                    <p data-testid="inspector-usage" className="px-1 text-xs text-muted-foreground">
                        {t("qo.inspector.usage", {
                            calls: t("qo.inspector.modelCalls", { count: timeline.usage.modelCalls }),
                            tools: t("qo.inspector.toolCalls", { count: timeline.usage.toolCalls }),
                        })}
                    </p>
                </section>
            )}
        </div>
    );
}

function SessionInspector({ sessionId, deviceId }: { sessionId: string; deviceId: string | null }) {
    const { t } = useTranslation();
    const timeline = useTimeline(sessionId);
    const previewPath = useWorkspaceStore((state) => state.previewPath);
    const [detailsOpen, setDetailsOpen] = useState(false);
    // Each newly opened session starts with "Details" closed.
    useEffect(() => setDetailsOpen(false), [sessionId]);
    const data = timeline.data;
    const assets = data ? assetsOf(data) : [];
    const previewed = previewedRevision(assets, previewPath);
    return (
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-3 pt-1">
            <section className="flex flex-col gap-1">
                <Heading>{t("qo.inspector.assets")}</Heading>
                {/* A path that no built revision has leaves the list in place. */}
                {previewed ? (
                    <RevisionPreview
                        key={previewed.revision.path}
                        asset={previewed.asset}
                        revision={previewed.revision}
                        onClose={() => useWorkspaceStore.getState().showPreview(null)}
                    />
                ) : (
                    <AssetList assets={assets} />
                )}
            </section>
            <section className="flex flex-col gap-1">
                <Heading>{t("qo.inspector.computer")}</Heading>
                <ComputerCardView sessionDeviceId={deviceId} />
            </section>
            <button
                type="button"
                data-testid="inspector-details-toggle"
                aria-expanded={detailsOpen}
                onClick={() => setDetailsOpen((open) => !open)}
                className="flex items-center gap-1 self-start rounded-md px-1 text-xs font-medium text-muted-foreground hover:text-foreground"
            >
                <ChevronDown className={cn("size-3.5 transition-transform", !detailsOpen && "-rotate-90 rtl:rotate-90")} />
                {t("qo.tool.details")}
            </button>
            {detailsOpen && data && <Details timeline={data} />}
        </div>
    );
}

export function InspectorPanel() {
    const { t } = useTranslation();
    const view = useWorkspaceStore((state) => state.view);
    const activeSessionId = useWorkspaceStore((state) => state.activeSessionId);
    const sessions = useSessions();
    const session = view === "session" ? sessions.data?.find((s) => s.id === activeSessionId) : undefined;
    return (
        <aside data-testid="inspector-panel" className="flex h-full flex-col">
            <InspectorHeader title={t("qo.inspector.title")} />
            {session ? (
                <SessionInspector key={session.id} sessionId={session.id} deviceId={session.deviceId} />
            ) : (
                <p data-testid="inspector-empty" className="flex flex-1 items-center justify-center p-6 text-center text-muted-foreground">
                    {t("qo.inspector.empty")}
                </p>
            )}
        </aside>
    );
}
