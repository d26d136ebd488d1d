// A step of the assistant's work as a row that opens its details, a group of steps, and the approval card.
import { useQueryClient } from "@tanstack/react-query";
import { Ban, Check, ChevronDown, CircleDashed, CircleHelp, Loader2, ShieldAlert, TriangleAlert, X } from "lucide-react";
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import type { PendingApproval } from "@/bindings/commands";
import { Button } from "@/components/ui/button";
import { queryKeys } from "@/features/api/query";
import { FileLink } from "@/features/attachments/file-link";
import { applicationLabel } from "@/features/sessions/session-list";
import type { ToolItem } from "@/features/runs/types";
import { durationText } from "@/lib/duration";
import { focusComposer } from "@/lib/focus-return";
import { cn } from "@/lib/utils";

import { useApproval } from "./conversation-queries";
import { useConversation } from "./conversation-context";
import { showFilePreview } from "./message-link";
import { firstReveal, useRevealTop } from "./reveal";
import { countdownText, detailBlocks, detailRows, detailSummary, secondsLeft } from "./details";
import { showingStep, type StepsGroup } from "./entries";
import {
    activityLabel,
    builtAssets,
    checkFailed,
    groupDurationMs,
    stepActivity,
    stepDurationMs,
    stepReason,
    stepStatus,
    type Tone,
} from "./steps";

export const TONE_CLASS: Record<Tone, string> = {
    active: "text-faint",
    ok: "text-faint",
    warning: "text-ember",
    error: "text-destructive",
    muted: "text-faint",
};

export function StatusMark({ step }: { step: ToolItem }) {
    const { t } = useTranslation();
    const status = stepStatus(step);
    const label = t(status.key, status.values);
    const common = { className: "size-3.5 shrink-0", "aria-label": label, role: "img" } as const;
    switch (step.status) {
        case "queued":
            return <CircleDashed {...common} className={cn(common.className, "text-faint")} />;
        case "running":
            return <Loader2 {...common} className={cn(common.className, "animate-spin text-violet")} />;
        case "succeeded":
            return <Check {...common} className={cn(common.className, "text-verdant")} />;
        case "failed":
            return <X {...common} className={cn(common.className, "text-destructive")} />;
        case "awaiting_approval":
            return <ShieldAlert {...common} className={cn(common.className, "text-ember")} />;
        case "uncertain":
            return <CircleHelp {...common} className={cn(common.className, "text-ember")} />;
        default:
            return <Ban {...common} className={cn(common.className, "text-faint")} />;
    }
}

/** Re-renders every second while `live`, so running durations and countdowns move. */
export function useNow(live: boolean): number {
    const [now, setNow] = useState(() => Date.now());
    useEffect(() => {
        if (!live) return;
        setNow(Date.now());
        const timer = setInterval(() => setNow(Date.now()), 1_000);
        return () => clearInterval(timer);
    }, [live]);
    return now;
}

const isLive = (step: ToolItem) => step.status === "queued" || step.status === "running";

/** Named after the step it follows (`label`); without a fraction it is indeterminate and carries no value. */
function ProgressBar({ fraction, label }: { fraction: number | null; label: string }) {
    if (fraction === null || fraction <= 0) return <div className="qo-progress mt-1 rounded bg-muted" role="progressbar" aria-label={label} />;
    return (
        <div className="mt-1 h-0.5 overflow-hidden rounded bg-muted" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(Math.min(1, fraction) * 100)}>
            <div className="h-full bg-violet" style={{ width: `${Math.min(1, fraction) * 100}%` }} />
        </div>
    );
}

function SavedLine({ path }: { path: string }) {
    const { t } = useTranslation();
    return (
        <div data-testid="saved-line" className="flex items-center gap-2 ps-6 text-xs text-muted-foreground">
            <span>{t("qo.made.saved")}</span>
            <FileLink target={path} onPreview={() => showFilePreview(path)} />
            <Button size="sm" variant="ghost" className="h-6 px-2 text-xs" onClick={() => showFilePreview(path)}>
                {t("qo.links.preview")}
            </Button>
        </div>
    );
}

function CheckFailedLine() {
    const { t } = useTranslation();
    return (
        <p data-testid="check-failed" className="flex items-center gap-1.5 ps-6 text-xs text-ember">
            <TriangleAlert className="size-3.5" aria-hidden />
            {t("qo.made.checkFailed")}
        </p>
    );
}

/**
 * Why a step failed or was declined, under its row: whole, wrapping, and in its own writing direction, so an English
 * reason in a right-to-left window keeps its full stop at its end.
 */
function ReasonLine({ reason, declined }: { reason: string; declined: boolean }) {
    return (
        <p data-testid="step-reason" dir="auto" className={cn("ps-6 text-xs [overflow-wrap:anywhere] select-text", declined ? "text-muted-foreground" : "text-destructive")}>
            {reason}
        </p>
    );
}

function UncertainLine() {
    const { t } = useTranslation();
    return <p className="ps-6 text-xs text-ember">{t("qo.tool.uncertain")}</p>;
}

/**
 * Long lines wrap (still left to right), so nothing scrolls sideways. `whole` is for a script the artist approves:
 * the box is as tall as the script and never scrolls inside itself (the conversation scrolls, the card's title and
 * hash line staying in view): a box of its own that scrolled could be drawn shorter than its lines, cutting the
 * last one with room to spare below. Step details keep a bounded box that scrolls down.
 */
function CodeBlock({ children, label, whole = false }: { children: ReactNode; label?: string; whole?: boolean }) {
    return (
        <pre
            aria-label={label}
            dir="ltr"
            className={cn(
                "rounded-md bg-muted p-2 text-left font-mono text-2xs whitespace-pre-wrap select-text [overflow-wrap:anywhere]",
                whole ? "shrink-0 leading-4 [tab-size:4]" : "max-h-56 overflow-x-hidden overflow-y-auto",
            )}
        >
            {children}
        </pre>
    );
}

/** Columns of a line's own indent, a tab counting as 4 (the block's tab size). */
const indentColumns = (line: string) => [.../^[ \t]*/.exec(line)![0]].reduce((columns, c) => columns + (c === "\t" ? 4 : 1), 0);

/**
 * A script the artist approves, one numbered line each. A long line wraps past its own indent and 4 columns more,
 * with a bar beside its continuation and no number, so a wrapped piece never reads as a statement of its own. The
 * numbers are drawn, not text: a copied script is the script (`more`: a line break after the last line, before
 * what follows it).
 */
function ScriptLines({ source, more }: { source: string; more: boolean }) {
    const lines = source.split("\n");
    const gutter = `${String(lines.length).length + 1}ch`;
    return lines.map((line, index) => (
        <span
            key={index}
            data-line={index + 1}
            style={{ "--gutter": gutter, "--hang": `${indentColumns(line) + 4}ch` } as CSSProperties}
            className={cn(
                "relative block ps-[calc(var(--gutter)+min(var(--hang),50%))] [text-indent:calc(-1*min(var(--hang),50%))]",
                // The number, on the line's first row.
                "before:absolute before:start-0 before:top-0 before:w-[calc(var(--gutter)-1ch)] before:text-end before:text-faint before:[text-indent:0] before:content-[attr(data-line)] before:select-none",
                // The bar beside the rows after the first: it only shows when the line wraps.
                "bg-[linear-gradient(var(--color-border-strong),var(--color-border-strong))] bg-[length:1px_calc(100%-1rem)] bg-[position:calc(var(--gutter)+min(var(--hang),50%)-2ch)_1rem] bg-no-repeat",
            )}
        >
            {line}
            {(index < lines.length - 1 || more) && "\n"}
        </span>
    ));
}

function DetailsBox({ step }: { step: ToolItem }) {
    const { t, i18n } = useTranslation();
    const summary = detailSummary(step, t);
    const rows = detailRows(step, t, i18n.language);
    const blocks = detailBlocks(step);
    return (
        <div data-testid="step-details" className="ms-6 mt-1 flex flex-col gap-2 rounded-md border p-2 text-xs">
            {summary && <p className="whitespace-pre-line select-text">{summary}</p>}
            {rows.length > 0 && (
                <dl className="grid grid-cols-[max-content_1fr] gap-x-3 gap-y-0.5">
                    {rows.map((row) => (
                        <div key={row.label} className="contents">
                            <dt className="text-muted-foreground">{row.label}</dt>
                            <dd
                                dir={row.mono ? "ltr" : undefined}
                                className={cn("min-w-0 break-words whitespace-pre-line select-text", row.mono && "text-start font-mono", row.error && "text-destructive")}
                            >
                                {row.value}
                            </dd>
                        </div>
                    ))}
                </dl>
            )}
            {blocks.script !== null && (
                <div>
                    <p className="qo-label">{t("qo.tool.script")}</p>
                    <CodeBlock>{blocks.script}</CodeBlock>
                </div>
            )}
            {blocks.arguments !== null && (
                <div>
                    <p className="qo-label">{t("qo.tool.arguments")}</p>
                    <CodeBlock>{blocks.arguments}</CodeBlock>
                </div>
            )}
            {blocks.output !== null && (
                <div>
                    <p className="qo-label">{t("qo.tool.output")}</p>
                    <CodeBlock>{blocks.output}</CodeBlock>
                </div>
            )}
        </div>
    );
}

const APPROVAL_FRAME = "rounded-lg border border-ember/50 bg-ember/5 p-3 text-sm";

/**
 * On the computer the session works on, a step can ask before this computer's helper has been read with its
 * approval, and still ask after it was answered here until the step's next event: in both moments "approve it there"
 * would point the artist away from this very window. The card shows its frame, neutral, until the helper has been read
 * since the step asked (a read is asked for), and after an answer given here until the step moves on.
 */
function useApprovalUnknown(entry: PendingApproval | undefined): { unknown: boolean; readFailed: boolean; readAgain: () => void; answered: () => void } {
    const { localFolder, helperReadAt, helperFailedAt } = useConversation();
    const queryClient = useQueryClient();
    const [askedAt] = useState(() => Date.now());
    const [answeredHere, setAnsweredHere] = useState(false);
    const local = localFolder !== null;
    const unread = local && entry === undefined && helperReadAt <= askedAt;
    const readAgain = useCallback(() => void queryClient.invalidateQueries({ queryKey: queryKeys.executor }), [queryClient]);
    useEffect(() => {
        if (unread) readAgain();
    }, [unread, readAgain]);
    return {
        unknown: local && entry === undefined && (answeredHere || unread),
        // Nothing more is coming: the read asked for since the step asked has failed.
        readFailed: unread && helperFailedAt > askedAt,
        readAgain,
        answered: useCallback(() => setAnsweredHere(true), []),
    };
}

export function ApprovalCard({ step }: { step: ToolItem }) {
    const { pendingApprovals } = useConversation();
    const entry = pendingApprovals.find((a) => a.request_id === step.id);
    const { unknown, readFailed, readAgain, answered } = useApprovalUnknown(entry);
    const card = useRef<HTMLDivElement>(null);
    const reveal = useRevealTop();
    // The card with its buttons arrives with its top in view: the warning and the script's first lines come first.
    const live = entry !== undefined;
    useLayoutEffect(() => {
        if (live && card.current && firstReveal(step.id)) reveal(card.current);
    }, [live, step.id, reveal]);
    if (readFailed)
        return (
            <div ref={card} data-testid="approval-card" className={cn("ms-6 mt-1 flex flex-wrap items-center gap-2", APPROVAL_FRAME)}>
                <UnreadText onRetry={readAgain} />
            </div>
        );
    if (unknown) return <div ref={card} data-testid="approval-card" data-unknown="" aria-busy="true" className="ms-6 mt-1 min-h-11 rounded-lg border bg-muted/30 p-3" />;
    return (
        <div ref={card} data-testid="approval-card" className={cn("ms-6 mt-1", APPROVAL_FRAME)}>
            {entry ? <ApprovalBody step={step} entry={entry} onAnswered={answered} /> : <ElsewhereText />}
        </div>
    );
}

function UnreadText({ onRetry }: { onRetry: () => void }) {
    const { t } = useTranslation();
    return (
        <>
            <p data-testid="approval-unread" className="text-ember">
                {t("qo.tool.approvalUnread")}
            </p>
            <Button size="sm" variant="outline" onClick={onRetry}>
                {t("qo.common.retry")}
            </Button>
        </>
    );
}

function ElsewhereText() {
    const { t } = useTranslation();
    return (
        <p data-testid="approval-elsewhere" className="text-ember">
            {t("qo.tool.approvalElsewhere")}
        </p>
    );
}

type Decide = (approved: boolean, forSession: boolean) => void;

// The card's own tint on the page's background: what stays in view must hide the script scrolling under it.
const APPROVAL_HEAD = "sticky z-10 bg-[color-mix(in_srgb,var(--color-ember)_5%,var(--color-background))]";

/**
 * The card's title, prompt and three buttons; the live card puts its countdown (`status`) and scripts between them.
 * While a long script is read, the title and countdown stay at the top of the conversation, each script's hash line
 * under them (at `--approval-head`, the header's height), and the buttons at its foot.
 */
function ApprovalContent({
    app,
    disabled,
    decide,
    status,
    children,
    titleId,
}: {
    app: string;
    disabled: boolean;
    decide: Decide;
    status?: ReactNode;
    children?: ReactNode;
    titleId?: string;
}) {
    const { t } = useTranslation();
    const [head, setHead] = useState(0);
    const measure = useCallback((node: HTMLElement | null) => {
        if (!node || typeof ResizeObserver === "undefined") return;
        const observer = new ResizeObserver(() => setHead(node.offsetHeight));
        observer.observe(node);
        return () => observer.disconnect();
    }, []);
    return (
        <div className="flex flex-col gap-2" style={{ "--approval-head": `${head}px` } as CSSProperties}>
            <div ref={measure} data-testid="approval-head" className={cn(APPROVAL_HEAD, "top-0 flex flex-col gap-1 py-1")}>
                <p id={titleId} className="font-medium text-ember">
                    {t("qo.tool.approvalTitle", { app })}
                </p>
                {status}
            </div>
            <p className="text-muted-foreground">{t("qo.tool.approvalPrompt")}</p>
            {children}
            {/* No button takes the focus by itself: a stray Enter must never approve a change. The decision stays at
                the foot of the conversation while any of the card shows, so a long script never leaves it out of view. */}
            <div data-testid="approval-decision" className={cn(APPROVAL_HEAD, "bottom-0 flex flex-wrap gap-2 py-1")}>
                <Button size="sm" data-testid="approve" disabled={disabled} onClick={() => decide(true, false)}>
                    {t("qo.tool.approve")}
                </Button>
                <Button size="sm" variant="outline" data-testid="allow-session" disabled={disabled} onClick={() => decide(true, true)}>
                    {t("qo.tool.allowSession")}
                </Button>
                <Button size="sm" variant="outline" data-testid="deny" disabled={disabled} onClick={() => decide(false, false)}>
                    {t("qo.tool.deny")}
                </Button>
            </div>
        </div>
    );
}

/**
 * The approval card as an example: the same card, whose buttons only tell the caller which was pressed. It says so
 * above its title, and its buttons sit in a group named by that line and the title, so that reaching them by Tab
 * tells they belong to an example.
 */
export function ApprovalExample({ app, decide, children }: { app: string; decide: Decide; children?: ReactNode }) {
    const { t } = useTranslation();
    const id = useId();
    return (
        <div data-testid="approval-example" role="group" aria-labelledby={`${id}-example ${id}-title`} className={APPROVAL_FRAME}>
            <p id={`${id}-example`} data-testid="approval-example-note" className="mb-1 text-xs font-medium text-muted-foreground">
                {t("qo.setup.scenes.example")}
            </p>
            <ApprovalContent app={app} disabled={false} decide={decide} titleId={`${id}-title`} />
            {children}
        </div>
    );
}

function ApprovalBody({ step, entry, onAnswered }: { step: ToolItem; entry: PendingApproval; onAnswered: () => void }) {
    const { t } = useTranslation();
    const approval = useApproval();
    const now = useNow(true);
    const seconds = secondsLeft(entry.expires_at_ms, now);
    const expired = seconds === 0;
    const app = applicationLabel(stepActivity(step).application ?? entry.application);
    const decide = (approved: boolean, forSession: boolean) => {
        approval.mutate({ requestId: entry.request_id, approved, forSession });
        // Until the step's next event says what became of it; a failed answer leaves the helper listing it.
        onAnswered();
        // The card's buttons go once answered; the artist's next move is in the composer.
        focusComposer();
    };
    return (
        <ApprovalContent
            app={app}
            disabled={approval.isPending || expired}
            decide={decide}
            status={
                <p data-testid="approval-countdown" className={cn("text-xs tabular-nums", seconds <= 30 ? "text-ember" : "text-muted-foreground")}>
                    {expired ? t("qo.tool.approvalExpired") : t("qo.tool.approvalExpires", { time: countdownText(seconds) })}
                </p>
            }
        >
            {(entry.scripts ?? []).map((script) => (
                <div key={script.script_id} className="flex flex-col gap-1">
                    <p data-testid="approval-hash" className={cn(APPROVAL_HEAD, "top-(--approval-head) text-xs text-muted-foreground")}>
                        {t("qo.tool.approvalScript", { host: script.host ?? "", sha: (script.sha256 ?? "").slice(0, 12) })}
                    </p>
                    {/* The shortening is said once, at the end of the code as the card's layout has it. */}
                    <CodeBlock whole>
                        {script.source !== null && script.source !== undefined ? <ScriptLines source={script.source} more={script.truncated === true} /> : (script.error ?? "")}
                        {script.truncated && (
                            <span dir="auto" className="block">
                                {t("qo.tool.approvalScriptTruncated")}
                            </span>
                        )}
                    </CodeBlock>
                </div>
            ))}
        </ApprovalContent>
    );
}

export function StepRow({ step, savedPath }: { step: ToolItem; savedPath?: string | null }) {
    const { t, i18n } = useTranslation();
    const [open, setOpen] = useState(false);
    const now = useNow(isLive(step));
    const status = stepStatus(step);
    const live = isLive(step);
    const statusLine = live && step.message ? step.message : t(status.key, status.values);
    const reason = stepReason(step, t);
    const duration = stepDurationMs(step, now);
    const project = savedPath === undefined ? (step.deliverable?.nativeProject ?? null) : savedPath;
    return (
        <div data-testid="step-row" data-status={step.status} className="flex flex-col">
            <button
                type="button"
                aria-expanded={open}
                onClick={() => setOpen((o) => !o)}
                className="group flex w-full min-w-0 items-center gap-2 rounded-md px-1 py-1 text-start text-sm hover:bg-accent"
            >
                <StatusMark step={step} />
                {/* The label wraps rather than being cut: in a narrow column the cut hid what the step does. */}
                <span className="min-w-0 [overflow-wrap:anywhere]">{activityLabel(step, t)}</span>
                <span data-testid="step-status" data-tone={status.tone} className={cn("shrink-0 text-xs", TONE_CLASS[status.tone])}>{statusLine}</span>
                <span className="ms-auto flex shrink-0 items-center gap-1 text-xs text-faint">
                    <span className={cn("opacity-0 group-hover:opacity-100 group-focus-visible:opacity-100", open && "opacity-100")}>{t("qo.tool.details")}</span>
                    <ChevronDown className={cn("size-3.5 transition-transform", open && "rotate-180")} aria-hidden />
                    {duration !== null && <span data-testid="step-duration" className="tabular-nums">{durationText(duration, t, i18n.language)}</span>}
                </span>
            </button>
            {live && <ProgressBar fraction={step.progress > 0 ? step.progress : null} label={activityLabel(step, t)} />}
            {reason && <ReasonLine reason={reason} declined={step.status === "denied"} />}
            {project && <SavedLine path={project} />}
            {checkFailed(step) && <CheckFailedLine />}
            {step.status === "uncertain" && <UncertainLine />}
            {step.status === "awaiting_approval" && <ApprovalCard step={step} />}
            {open && <DetailsBox step={step} />}
        </div>
    );
}

export function GroupRow({ group }: { group: StepsGroup }) {
    const { t, i18n } = useTranslation();
    const [open, setOpen] = useState(false);
    const showing = showingStep(group);
    const status = stepStatus(showing);
    const live = isLive(showing);
    const titleStep = live ? showing : group.lead;
    const failed = group.steps.filter((s) => s.status === "failed");
    const lastFailed = failed[failed.length - 1];
    const reason = lastFailed ? stepReason(lastFailed, t) : null;
    const duration = groupDurationMs(group.steps);
    const assets = builtAssets(group.steps);
    const latest = assets.map((a) => a.revisions[a.revisions.length - 1]);
    const anyCheckFailed = latest.some((r) => checkFailed(r.item)) || group.steps.some((s) => !s.deliverable && checkFailed(s));
    return (
        <div data-testid="group-row" className="flex flex-col">
            <button
                type="button"
                aria-expanded={open}
                onClick={() => setOpen((o) => !o)}
                className="flex w-full min-w-0 items-center gap-2 rounded-md px-1 py-1 text-start text-sm hover:bg-accent"
            >
                <StatusMark step={showing} />
                <span className="min-w-0 [overflow-wrap:anywhere]">{t("qo.activity.group", { title: activityLabel(titleStep, t, showing.status), count: group.steps.length })}</span>
                <span className={cn("shrink-0 text-xs", TONE_CLASS[status.tone])}>{t(status.key, status.values)}</span>
                {failed.length > 0 && showing.status !== "failed" && (
                    <span className="shrink-0 text-xs text-destructive">{t("qo.activity.groupFailed", { count: failed.length })}</span>
                )}
                <span className="ms-auto flex shrink-0 items-center gap-1 text-xs text-faint">
                    <ChevronDown className={cn("size-3.5 transition-transform", open && "rotate-180")} aria-hidden />
                    {duration !== null && <span data-testid="step-duration" className="tabular-nums">{durationText(duration, t, i18n.language)}</span>}
                </span>
            </button>
            {open ? (
                <div className="ms-2 flex flex-col rounded-md border p-1">
                    {group.steps.map((step) => (
                        <StepRow key={step.id} step={step} />
                    ))}
                </div>
            ) : (
                <>
                    {live && <ProgressBar fraction={null} label={activityLabel(titleStep, t)} />}
                    {reason && <ReasonLine reason={reason} declined={false} />}
                    {latest.map((revision) => (
                        <SavedLine key={revision.path} path={revision.path} />
                    ))}
                    {anyCheckFailed && <CheckFailedLine />}
                    {group.steps.some((s) => s.status === "uncertain") && <UncertainLine />}
                    {group.steps
                        .filter((s) => s.status === "awaiting_approval")
                        .map((s) => (
                            <StepRow key={s.id} step={s} savedPath={null} />
                        ))}
                </>
            )}
        </div>
    );
}
