// The conversation's item kinds other than steps: messages, notices, plans, outcomes, library questions
// and assets, and visual inspections.
import {
    Box,
    Check,
    ChevronDown,
    CircleAlert,
    CircleCheck,
    CircleDashed,
    CircleX,
    Eye,
    Hammer,
    Info,
    Loader2,
    OctagonX,
    TriangleAlert,
} from "lucide-react";
import { useMemo, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { showErrorToast } from "@/features/api/error-toast";
import { bytesToBase64 } from "@/features/api/base64";
import { getClient } from "@/features/api/holder";
import type {
    AssetQuestionItem,
    AssistantItem,
    InspectionItem,
    LibraryAsset,
    LibraryAssetsItem,
    NoticeItem,
    OutcomeItem,
    PlanItem,
    PlanTask,
    UserItem,
} from "@/features/runs/types";
import { useArtifactBytes, useThumbnail } from "@/features/attachments/attachment-actions";
import { applicationLabel } from "@/features/sessions/session-list";
import { previewImageType } from "@/features/viewer/previews";
import { cn } from "@/lib/utils";

import { useAssetPreview, useLibraryAnswer } from "./conversation-queries";
import { useConversation } from "./conversation-context";
import { ContinueRun } from "./continue-run";
import { AssistantMarkdown } from "./markdown";
import { libraryFacts, originLine, outcomeText } from "./steps";

/** Where the chips of a message's attachments go; filled by connect-screens.tsx (tests may leave it empty). */
export type AttachmentChipsSlot = (props: { item: UserItem }) => ReactNode;
let attachmentChips: AttachmentChipsSlot = () => null;
export function setAttachmentChips(slot: AttachmentChipsSlot): void {
    attachmentChips = slot;
}

export function UserMessage({ item }: { item: UserItem }) {
    const Chips = attachmentChips;
    return (
        <div data-testid="user-message" className="flex flex-col items-end gap-1">
            {(item.attachments?.length ?? 0) > 0 && <Chips item={item} />}
            {item.text !== "" && (
                <div className="max-w-[85%] rounded-2xl bg-muted px-3 py-2 text-sm whitespace-pre-wrap select-text" dir="auto">
                    {item.text}
                </div>
            )}
        </div>
    );
}

export function AssistantMessage({ item }: { item: AssistantItem }) {
    return (
        <div data-testid="assistant-message" data-streaming={item.streaming || undefined} className="text-sm select-text">
            <AssistantMarkdown id={item.id} text={item.text} streaming={item.streaming} />
        </div>
    );
}

export function NoticeView({ item }: { item: NoticeItem }) {
    if (item.tone === "info") {
        return (
            <p role="status" data-testid="notice" data-tone="info" className="flex items-center gap-1.5 text-xs text-faint">
                <Info className="size-3.5 shrink-0" aria-hidden />
                {item.text}
            </p>
        );
    }
    const error = item.tone === "error";
    const Icon = error ? OctagonX : TriangleAlert;
    return (
        <div
            role={error ? "alert" : undefined}
            data-testid="notice"
            data-tone={item.tone}
            className={cn("flex items-start gap-2 rounded-lg border p-2 text-sm", error ? "border-destructive/50 text-destructive" : "border-ember/50 text-ember")}
        >
            <Icon className="mt-0.5 size-4 shrink-0" aria-hidden />
            <span className="whitespace-pre-line select-text">{item.text}</span>
        </div>
    );
}

const TASK_ICONS: Record<PlanTask["status"], { Icon: typeof Check; className: string }> = {
    in_progress: { Icon: Loader2, className: "text-violet animate-spin" },
    completed: { Icon: CircleCheck, className: "text-verdant" },
    failed: { Icon: CircleX, className: "text-destructive" },
    blocked: { Icon: CircleAlert, className: "text-ember" },
    pending: { Icon: CircleDashed, className: "text-faint" },
    cancelled: { Icon: CircleX, className: "text-faint" },
};

/** The task a collapsed plan shows: the one in progress, else the next to start, else one that stopped. */
export function currentTask(tasks: readonly PlanTask[]): PlanTask | null {
    return (
        tasks.find((x) => x.status === "in_progress") ??
        tasks.find((x) => x.status === "pending") ??
        tasks.find((x) => x.status === "failed" || x.status === "blocked") ??
        null
    );
}

function TaskLine({ task, withResult }: { task: PlanTask; withResult: boolean }) {
    const { t } = useTranslation();
    const { Icon, className } = TASK_ICONS[task.status];
    const quiet = task.status === "completed" || task.status === "cancelled" || task.status === "pending";
    return (
        <li className="flex items-start gap-2 text-sm">
            <Icon className={cn("mt-0.5 size-3.5 shrink-0", className)} role="img" aria-label={t(`qo.plan.status.${task.status}`)} />
            <div className="min-w-0">
                <p className={cn(quiet && "text-muted-foreground", task.status === "cancelled" && "line-through")}>{task.title}</p>
                {withResult && task.result && task.status !== "completed" && task.status !== "cancelled" && <p className="text-xs text-faint">{task.result}</p>}
            </div>
        </li>
    );
}

export function PlanCard({ item }: { item: PlanItem }) {
    const { t } = useTranslation();
    const [open, setOpen] = useState(false);
    if (item.tasks.length === 0) return null;
    const done = item.tasks.filter((x) => x.status === "completed").length;
    const total = item.tasks.length;
    const current = currentTask(item.tasks);
    return (
        <section data-testid="plan-card" className="rounded-lg border">
            <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="flex w-full items-center gap-3 px-3 py-2 text-start text-sm">
                <span className="font-medium">{t("qo.plan.progress", { done, total })}</span>
                <span className="h-1 w-full max-w-40 overflow-hidden rounded bg-muted">
                    <span className="block h-full bg-verdant" style={{ width: `${(done / total) * 100}%` }} />
                </span>
                <ChevronDown className={cn("ms-auto size-3.5 shrink-0", open && "rotate-180")} aria-hidden />
            </button>
            <ul className="flex flex-col gap-1 px-3 pb-2">
                {open ? item.tasks.map((task) => <TaskLine key={task.id} task={task} withResult />) : current && <TaskLine task={current} withResult={false} />}
            </ul>
        </section>
    );
}

export function OutcomeBox({ item, continuable }: { item: OutcomeItem; continuable: boolean }) {
    const { t, i18n } = useTranslation();
    return (
        <div data-testid="outcome" data-continuable={continuable || undefined} className="flex items-start gap-2 rounded-lg border border-ember/50 bg-ember/5 p-2 text-sm text-ember">
            <TriangleAlert className="mt-0.5 size-4 shrink-0" aria-hidden />
            <span className="flex-1">{outcomeText(item, t, i18n.language)}</span>
            {continuable && <ContinueRun />}
        </div>
    );
}

/** A conjunction list in the interface language ("A, B and C"). */
export function joinProviders(providers: readonly string[], language: string): string {
    try {
        return new Intl.ListFormat(language, { type: "conjunction" }).format(providers);
    } catch {
        return providers.join(", ");
    }
}

export function LibraryQuestion({ item }: { item: AssetQuestionItem }) {
    const { t, i18n } = useTranslation();
    const { session, localFolder } = useConversation();
    const answer = useLibraryAnswer();
    const [always, setAlways] = useState(false);
    if (item.status !== "waiting") {
        if (item.status === "ended") return <p className="text-xs text-faint">{t("qo.library.question.ended", { query: item.query })}</p>;
        const Icon = item.status === "search" ? Check : Hammer;
        return (
            <p data-testid="question-answered" className="flex items-center gap-1.5 text-xs text-faint">
                <Icon className="size-3.5" aria-hidden />
                {t(`qo.library.question.answered.${item.status}`, { query: item.query })}
            </p>
        );
    }
    const offerAlways = localFolder !== null && localFolder.assets !== "always";
    const send = (decision: "search" | "build") =>
        answer.mutate({
            sessionId: session.id,
            runId: item.runId,
            requestId: item.requestId,
            decision,
            alwaysIn: decision === "search" && always && localFolder ? localFolder.id : null,
        });
    return (
        <div data-testid="library-question" className="flex flex-col gap-2 rounded-lg border border-ember/50 bg-ember/5 p-3 text-sm">
            <p className="font-medium text-ember">{t(`qo.library.question.title.${item.assetKind}`)}</p>
            <p className="text-muted-foreground">
                {t("qo.library.question.body", { providers: `\u2068${joinProviders(item.providers, i18n.language)}\u2069`, query: `\u2068${item.query}\u2069` })}
            </p>
            <div className="flex flex-wrap items-center gap-2">
                <Button size="sm" data-testid="library-search" disabled={answer.isPending} onClick={() => send("search")}>
                    {t("qo.library.question.search")}
                </Button>
                <Button size="sm" variant="outline" data-testid="library-build" disabled={answer.isPending} onClick={() => send("build")}>
                    {t("qo.library.question.build")}
                </Button>
                {offerAlways && (
                    <label className="flex items-center gap-1.5 text-xs">
                        <input type="checkbox" data-testid="library-always" checked={always} disabled={answer.isPending} onChange={(e) => setAlways(e.target.checked)} />
                        {t("qo.library.question.always")}
                    </label>
                )}
            </div>
        </div>
    );
}

function AssetPreview({ asset, size }: { asset: LibraryAsset; size: number }) {
    const { t } = useTranslation();
    const preview = useAssetPreview(asset.id, asset.hasPreview);
    const style = { width: size, height: size };
    if (preview.data) return <img src={preview.data} alt="" style={style} className="shrink-0 rounded object-cover" />;
    return (
        <span role="img" aria-label={t("qo.library.noPreview")} style={style} className="flex shrink-0 items-center justify-center rounded bg-muted text-faint">
            <Box className="size-4" aria-hidden />
        </span>
    );
}

function Facts({ asset }: { asset: LibraryAsset }) {
    const { t, i18n } = useTranslation();
    const facts = libraryFacts(asset, t, i18n.language);
    return (
        <p className="text-xs text-muted-foreground">
            {facts.map((fact, index) => (
                <span key={index} title={fact.tooltip}>
                    {index > 0 && " · "}
                    {fact.numeric ? <bdi>{fact.text}</bdi> : fact.text}
                </span>
            ))}
        </p>
    );
}

function ViewLink({ asset }: { asset: LibraryAsset }) {
    const { t } = useTranslation();
    if (!asset.sourceUrl) return null;
    const url = asset.sourceUrl;
    return (
        <button
            type="button"
            title={url}
            className="text-xs text-primary underline underline-offset-2"
            onClick={() => getClient().files.openWeb(url).catch((error: unknown) => showErrorToast(error, t))}
        >
            {t("qo.library.view", { provider: asset.providerName })}
        </button>
    );
}

function AssetRow({ asset, size }: { asset: LibraryAsset; size: number }) {
    const { t } = useTranslation();
    const origin = originLine(asset, t);
    return (
        <div className="flex gap-2">
            <AssetPreview asset={asset} size={size} />
            <div className="min-w-0">
                <p className="truncate text-sm">
                    {asset.name}
                    {asset.author && <span className="text-muted-foreground"> {t("qo.library.by", { author: asset.author })}</span>}
                </p>
                <Facts asset={asset} />
                {origin && <p className="text-xs text-faint">{origin}</p>}
                <ViewLink asset={asset} />
            </div>
        </div>
    );
}

/** A folder shown relative to the session's project folder when it lies inside it. */
export function relativeFolder(directory: string, projectPath: string | null): string {
    if (projectPath === null) return directory;
    const root = projectPath.replace(/[\\/]+$/, "");
    if (directory === root) return ".";
    if (directory.startsWith(`${root}/`) || directory.startsWith(`${root}\\`)) return directory.slice(root.length + 1);
    return directory;
}

export function LibraryAssetsCard({ item }: { item: LibraryAssetsItem }) {
    const { t } = useTranslation();
    const { localFolder } = useConversation();
    const [othersOpen, setOthersOpen] = useState(false);
    const picked = item.used?.asset ?? item.candidates.find((c) => c.id === item.chosen) ?? null;
    if (item.candidates.length === 0 && picked === null) {
        return <p className="text-xs text-faint">{t("qo.library.none", { query: item.query })}</p>;
    }
    const kind = picked?.kind ?? item.candidates[0]?.kind ?? "model";
    const title = item.query === "" ? t("qo.library.title.plain") : t(`qo.library.title.${kind}`, { query: item.query });
    const others = item.candidates.filter((c) => c.id !== picked?.id);
    const status = item.used
        ? item.used.application
            ? t("qo.library.status.used", { app: applicationLabel(item.used.application) })
            : t("qo.library.status.usedHere")
        : picked
          ? t("qo.library.status.picked")
          : null;
    return (
        <section data-testid="library-assets" className="flex flex-col gap-2 rounded-lg border p-3">
            <header className="flex items-center gap-2 text-sm">
                <span className="min-w-0 flex-1 truncate font-medium">{title}</span>
                {status && (
                    <span className="flex shrink-0 items-center gap-1 text-xs text-muted-foreground">
                        {item.used && <span className="size-1.5 rounded-full bg-verdant" aria-hidden />}
                        {status}
                    </span>
                )}
            </header>
            {picked && (
                <div className="flex flex-col gap-1">
                    <AssetRow asset={picked} size={72} />
                    {item.used?.directory && (
                        <p className="text-xs text-muted-foreground">
                            {/* The folder is written left to right, isolated from the sentence around it. */}
                            {t("qo.library.savedIn", { path: `\u2066${relativeFolder(item.used.directory, localFolder?.path ?? null)}\u2069` })}
                        </p>
                    )}
                </div>
            )}
            {others.length > 0 &&
                (picked ? (
                    <div>
                        <button type="button" aria-expanded={othersOpen} className="text-xs text-muted-foreground" onClick={() => setOthersOpen((o) => !o)}>
                            {t("qo.library.others", { count: others.length })}
                        </button>
                        {othersOpen && (
                            <div className="mt-1 flex flex-col gap-2">
                                {others.map((asset) => (
                                    <AssetRow key={asset.id} asset={asset} size={40} />
                                ))}
                            </div>
                        )}
                    </div>
                ) : (
                    others.map((asset) => <AssetRow key={asset.id} asset={asset} size={40} />)
                ))}
        </section>
    );
}

const VERDICT_DOT: Record<InspectionItem["verdict"], string> = {
    acceptable: "bg-verdant",
    needs_revision: "bg-ember",
    insufficient_evidence: "bg-faint",
};
const SEVERITY_CLASS = { info: "text-muted-foreground", minor: "text-ember", major: "text-destructive" } as const;

/** A source tile's caption: "A" + ordinal and name, else the last path component, with the part after "#". */
export function sourceCaption(source: InspectionItem["sources"][number]): string {
    let caption: string;
    if (source.ordinal !== null) caption = `A${source.ordinal} ${source.name ?? ""}`.trim();
    else caption = (source.path ?? source.item).split(/[\\/]/).pop() ?? "";
    const hash = source.item.indexOf("#");
    return hash >= 0 ? `${caption} · ${source.item.slice(hash + 1)}` : caption;
}

const TILE = "flex aspect-video w-full items-center justify-center overflow-hidden rounded bg-muted text-faint";

function TileImage({ src }: { src: string | null | undefined }) {
    if (!src) {
        return (
            <span className={TILE}>
                <Eye className="size-4" aria-hidden />
            </span>
        );
    }
    return (
        <span className={TILE}>
            <img data-testid="inspection-source-image" src={src} alt="" className="size-full object-cover" />
        </span>
    );
}

function AttachmentSourceImage({ workspaceId, attachmentId }: { workspaceId: string; attachmentId: string }) {
    const thumbnail = useThumbnail(workspaceId, attachmentId, true);
    return <TileImage src={thumbnail.data} />;
}

function PathSourceImage({ path, type }: { path: string; type: string }) {
    const bytes = useArtifactBytes(path);
    const src = useMemo(() => (bytes.data ? `data:${type};base64,${bytesToBase64(bytes.data)}` : null), [bytes.data, type]);
    return <TileImage src={src} />;
}

/** A source's image: an attachment's thumbnail when the session has a project folder, else an image file at its path. */
function SourceImage({ source }: { source: InspectionItem["sources"][number] }) {
    const { localFolder } = useConversation();
    if (source.attachmentId !== null && localFolder) return <AttachmentSourceImage workspaceId={localFolder.id} attachmentId={source.attachmentId} />;
    const type = source.path !== null ? previewImageType(source.path) : null;
    if (source.path !== null && type) return <PathSourceImage path={source.path} type={type} />;
    return <TileImage src={null} />;
}

export function InspectionCard({ item }: { item: InspectionItem }) {
    const { t } = useTranslation();
    const [open, setOpen] = useState(false);
    return (
        <section data-testid="inspection" className="flex flex-col gap-2 rounded-lg border p-3 text-sm">
            <header className="flex items-center gap-2">
                <Eye className="size-4" aria-hidden />
                <span className="font-medium">{t("qo.inspection.title")}</span>
                <span className="ms-auto flex items-center gap-1 text-xs">
                    <span className={cn("size-1.5 rounded-full", VERDICT_DOT[item.verdict])} aria-hidden />
                    {t(`qo.inspection.verdict.${item.verdict}`)}
                </span>
            </header>
            {item.summary && <p className="select-text">{item.summary}</p>}
            {item.sources.length > 0 && (
                <div className="flex flex-wrap gap-2">
                    {item.sources.map((source, index) => (
                        <figure key={index} className="flex max-w-40 flex-col gap-1">
                            <SourceImage source={source} />
                            <figcaption className="truncate text-2xs text-muted-foreground">{sourceCaption(source)}</figcaption>
                        </figure>
                    ))}
                </div>
            )}
            <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="self-start text-xs text-muted-foreground">
                {item.findings.length > 0 ? t("qo.inspection.findings", { count: item.findings.length }) : t("qo.tool.details")}
            </button>
            {open && (
                <div className="flex flex-col gap-1 text-xs">
                    {item.findings.map((finding, index) => (
                        <div key={index}>
                            <p>
                                <span className={SEVERITY_CLASS[finding.severity]}>{t(`qo.inspection.severity.${finding.severity}`)}</span> {finding.observation}
                                {finding.evidence && ` — ${finding.evidence}`}
                            </p>
                            {finding.suggestion && (
                                <p className="text-muted-foreground">
                                    {t("qo.inspection.suggestion")}: {finding.suggestion}
                                </p>
                            )}
                        </div>
                    ))}
                    {item.differences.length > 0 && (
                        <p>
                            {t("qo.inspection.differences")}: {item.differences.join(" · ")}
                        </p>
                    )}
                    {item.notObservable.length > 0 && (
                        <p>
                            {t("qo.inspection.notObservable")}: {item.notObservable.join(" · ")}
                        </p>
                    )}
                    <p className="text-faint">{t(`qo.inspection.confidence.${item.confidence}`)}</p>
                </div>
            )}
        </section>
    );
}

export function WorkingLine() {
    const { t } = useTranslation();
    return (
        <p role="status" data-testid="working-line" className="flex items-center gap-2 text-sm">
            <Loader2 className="size-3.5 animate-spin text-violet" aria-hidden />
            <span className="qo-shimmer">{t("qo.session.working")}</span>
        </p>
    );
}
