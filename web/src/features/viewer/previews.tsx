// Image and model previews of project files, read through the artifact gate.
import { ExternalLink, FolderOpen, Loader2, TriangleAlert, MessageSquarePlus, X } from "lucide-react";
import { lazy, Suspense, useEffect, useMemo } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { bytesToBase64 } from "@/features/api/base64";
import { showErrorToast } from "@/features/api/error-toast";
import { getClient } from "@/features/api/holder";
import { useArtifactBytes, useArtifactInfo } from "@/features/attachments/attachment-actions";
import { linkState, revealKey } from "@/features/attachments/file-link";
import type { BuiltAsset, Revision, Tone } from "@/features/conversation/steps";
import { usePlatform } from "@/features/platform/platform";
import { WrappedPath } from "@/components/wrapped-path";
import { cn } from "@/lib/utils";
import { useComposerStore } from "@/stores/composer-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { applicationText, continueFromText, failedChecks, type PreviewView, previewRows, previewViews, revisionRows, viewLabel } from "./preview-model";

// The 3D viewer is split out and loaded only when a model preview is first shown.
const loadModelViewer = () => import("./ModelViewer");
const ModelViewer = lazy(loadModelViewer);

const IMAGE_TYPES: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", webp: "image/webp" };

/** The media type of a previewable image path, by its extension in any letter case. */
export function previewImageType(path: string): string | null {
    const dot = path.lastIndexOf(".");
    if (dot < 0) return null;
    return IMAGE_TYPES[path.slice(dot + 1).toLowerCase()] ?? null;
}

function Spinner({ square }: { square?: boolean }) {
    return (
        <div className={square ? "flex aspect-square w-full items-center justify-center" : "flex aspect-[4/3] w-full items-center justify-center"}>
            <Loader2 className="size-5 animate-spin text-muted-foreground" />
        </div>
    );
}

export function ImagePreview({ path }: { path: string }) {
    const { t } = useTranslation();
    const bytes = useArtifactBytes(path);
    const source = useMemo(() => {
        const type = previewImageType(path);
        return bytes.data && type ? `data:${type};base64,${bytesToBase64(bytes.data)}` : null;
    }, [bytes.data, path]);
    if (bytes.isPending) return <Spinner />;
    if (bytes.isError || !source) {
        return (
            <p data-testid="image-preview-missing" className="flex aspect-[4/3] w-full items-center justify-center rounded-md border border-dashed p-4 text-center text-sm text-muted-foreground">
                {t("qo.preview.imageMissing")}
            </p>
        );
    }
    return <img data-testid="image-preview" src={source} alt="" className="w-full rounded-md object-contain" />;
}

export function ModelPreview({ path }: { path: string }) {
    const { t } = useTranslation();
    const bytes = useArtifactBytes(path, "model");
    // The viewer's code loads while the bytes are read, not after them.
    useEffect(() => void loadModelViewer().catch(() => {}), []);
    if (bytes.isError) return <p data-testid="model-preview-missing" className="text-sm text-muted-foreground">{t("qo.preview.modelMissing")}</p>;
    return (
        <Suspense fallback={<Spinner square />}>
            {/* Keyed by path: another model starts a fresh viewer, the old one releasing everything it held. The
                viewer starts while the bytes are read and shows the model once they are in. */}
            <ModelViewer key={path} bytes={bytes.data ?? null} />
        </Suspense>
    );
}

const TONE_TEXT: Record<Tone, string> = {
    ok: "text-verdant",
    error: "text-destructive",
    warning: "text-ember",
    muted: "text-faint",
    active: "text-muted-foreground",
};

function ViewPane({ view }: { view: PreviewView }) {
    return view.kind === "model" ? <ModelPreview path={view.path} /> : <ImagePreview path={view.path} />;
}

function Views({ revision }: { revision: Revision }) {
    const { t } = useTranslation();
    const views = previewViews(revision.item.deliverable);
    if (views.length === 0) {
        return (
            <p data-testid="preview-none" className="rounded-md border border-dashed p-3 text-center text-xs text-muted-foreground">
                {t("qo.preview.none", { app: applicationText(revision) })}
            </p>
        );
    }
    if (views.length === 1) return <ViewPane view={views[0]} />;
    // Only the selected view is mounted, so leaving the model tab releases the viewer. Tabs go by position:
    // a named view may share its name with the sheet.
    return (
        <Tabs defaultValue="0">
            <TabsList data-testid="preview-tabs">
                {views.map((view, index) => (
                    <TabsTrigger key={index} value={String(index)} data-testid="preview-tab">
                        {viewLabel(view, t)}
                    </TabsTrigger>
                ))}
            </TabsList>
            {views.map((view, index) => (
                <TabsContent key={index} value={String(index)}>
                    <ViewPane view={view} />
                </TabsContent>
            ))}
        </Tabs>
    );
}

function RevisionList({ asset, shown }: { asset: BuiltAsset; shown: Revision }) {
    const { t } = useTranslation();
    return (
        <section className="flex flex-col gap-1">
            <h4 className="qo-label">{t("qo.preview.revisions")}</h4>
            <ul className="flex flex-col gap-0.5">
                {revisionRows(asset, t).map((row) => (
                    <li key={row.number}>
                        <button
                            type="button"
                            data-testid="preview-revision"
                            aria-current={row.number === shown.number || undefined}
                            onClick={() => useWorkspaceStore.getState().showPreview(row.path)}
                            className={cn(
                                "flex w-full items-center gap-2 rounded-md px-1.5 py-1 text-start text-xs hover:bg-accent",
                                row.number === shown.number && "bg-selected",
                            )}
                        >
                            <span className="w-8 shrink-0 font-mono" dir="ltr">
                                r{row.number}
                            </span>
                            <span className={cn("min-w-0 flex-1 truncate", row.tone ? TONE_TEXT[row.tone] : "text-muted-foreground")}>{row.acceptance}</span>
                            {row.from !== null && <span className="shrink-0 text-muted-foreground">{t("qo.preview.fromRevision", { number: row.from })}</span>}
                            {row.latest && <span className="shrink-0 text-verdant">{t("qo.preview.latest")}</span>}
                        </button>
                    </li>
                ))}
            </ul>
        </section>
    );
}

/** The preview of one revision of a built asset, shown in the inspector in place of the asset list. */
export function RevisionPreview({ asset, revision, onClose }: { asset: BuiltAsset; revision: Revision; onClose(): void }) {
    const { t } = useTranslation();
    const platform = usePlatform();
    const info = useArtifactInfo(revision.path);
    const missing = linkState(info.data) === "missing";
    const app = applicationText(revision);
    const run = (work: () => Promise<void>) => void work().catch((error: unknown) => showErrorToast(error, t));
    const failed = failedChecks(revision);
    return (
        <section data-testid="file-preview" data-revision={revision.number} className="flex flex-col gap-3 px-1">
            <div className="flex items-start gap-2">
                <div className="flex min-w-0 flex-1 flex-col">
                    <span data-testid="preview-name" className="truncate text-sm font-medium" title={asset.name} dir="auto">
                        {asset.name}
                    </span>
                    <span className="flex flex-wrap gap-x-1.5 text-xs text-muted-foreground">
                        <span data-testid="preview-revision-of">{t("qo.preview.revisionOf", { number: revision.number, total: asset.revisions.length })}</span>
                        {revision.latest && (
                            <span data-testid="preview-latest" className="text-verdant">
                                {t("qo.preview.latest")}
                            </span>
                        )}
                    </span>
                </div>
                <button
                    type="button"
                    data-testid="preview-close"
                    onClick={onClose}
                    aria-label={t("qo.preview.close")}
                    title={t("qo.preview.close")}
                    className="shrink-0 rounded p-1 hover:bg-accent"
                >
                    <X className="size-4" />
                </button>
            </div>
            <Views revision={revision} />
            <div className="flex flex-wrap gap-1.5">
                <Button data-testid="preview-open" size="sm" variant="outline" disabled={missing} onClick={() => run(() => getClient().files.open(revision.path))}>
                    <ExternalLink />
                    {t("qo.preview.openIn", { app })}
                </Button>
                <Button data-testid="preview-reveal" size="sm" variant="outline" disabled={missing} onClick={() => run(() => getClient().files.reveal(revision.path))}>
                    <FolderOpen />
                    {t(revealKey(platform))}
                </Button>
                {!revision.latest && (
                    <Button data-testid="preview-continue" size="sm" variant="outline" onClick={() => useComposerStore.getState().requestInsert(continueFromText(revision))}>
                        <MessageSquarePlus />
                        {t("qo.preview.continueFrom")}
                    </Button>
                )}
            </div>
            {missing && (
                <p data-testid="preview-file-missing" className="flex items-start gap-1.5 text-xs text-ember">
                    <TriangleAlert className="mt-0.5 size-3.5 shrink-0" />
                    {t("qo.preview.fileMissing")}
                </p>
            )}
            <dl data-testid="preview-rows" className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-xs">
                {previewRows(asset, revision, t).map((row) => (
                    <div key={row.key} data-testid={`preview-row-${row.key}`} className="contents">
                        <dt className="text-muted-foreground">{row.label}</dt>
                        <dd className={cn("min-w-0 break-words", row.mono && "select-text font-mono", row.tone && TONE_TEXT[row.tone])}>
                            {row.mono ? <WrappedPath path={row.value} /> : row.value}
                        </dd>
                    </div>
                ))}
            </dl>
            {failed.length > 0 && (
                <ul data-testid="preview-failed-checks" className="flex list-disc flex-col gap-0.5 ps-5 text-xs text-destructive">
                    {failed.map((check, index) => (
                        <li key={index}>{check}</li>
                    ))}
                </ul>
            )}
            {asset.revisions.length > 1 && <RevisionList asset={asset} shown={revision} />}
        </section>
    );
}
