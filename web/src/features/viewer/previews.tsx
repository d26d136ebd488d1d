// Image and model previews of project files, read through the artifact gate.
import { Loader2, X } from "lucide-react";
import { lazy, Suspense, useMemo } from "react";
import { useTranslation } from "react-i18next";

import { bytesToBase64 } from "@/features/api/base64";
import { useArtifactBytes } from "@/features/attachments/attachment-actions";

// The 3D viewer is split out and loaded only when a model preview is first shown.
const ModelViewer = lazy(() => import("./ModelViewer"));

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
    const bytes = useArtifactBytes(path);
    if (bytes.isError) return <p data-testid="model-preview-missing" className="text-sm text-muted-foreground">{t("qo.preview.modelMissing")}</p>;
    if (!bytes.data) return <Spinner square />;
    return (
        <Suspense fallback={<Spinner square />}>
            <ModelViewer bytes={bytes.data} />
        </Suspense>
    );
}

/** The file preview of the inspector's asset section: a model or an image, with its name and a close button. */
export function FilePreview({ path, onClose }: { path: string; onClose(): void }) {
    const { t } = useTranslation();
    const name = path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;
    const model = path.toLowerCase().endsWith(".glb");
    return (
        <section data-testid="file-preview" className="flex flex-col gap-2">
            <div className="flex items-center justify-between gap-2 px-1">
                <span className="truncate text-sm font-medium" title={name}>
                    {name}
                </span>
                <button type="button" onClick={onClose} aria-label={t("qo.preview.close")} title={t("qo.preview.close")} className="rounded p-1 hover:bg-accent">
                    <X className="size-4" />
                </button>
            </div>
            {model ? <ModelPreview path={path} /> : previewImageType(path) ? <ImagePreview path={path} /> : null}
        </section>
    );
}
