// What the preview of a built revision shows: its views, its rows, its revisions list and the text that
// continues from it. Pure: every rule is a function of the asset, the revision and the translation function.
import { linkDisplayPath } from "@/features/attachments/format";
import { checkWordText, type BuiltAsset, type Revision, type Tone, type TranslateWith } from "@/features/conversation/steps";
import type { Deliverable } from "@/features/runs/types";
import { applicationLabel } from "@/features/sessions/session-list";

export const MAX_FAILED_CHECKS = 8;

export type PreviewView = { kind: "model" | "image"; label: string; path: string };

/** The model first, then the sheet, then every named view in the deliverable's order. */
export function previewViews(deliverable: Deliverable | null): PreviewView[] {
    if (!deliverable) return [];
    const views: PreviewView[] = [];
    if (deliverable.previewModel) views.push({ kind: "model", label: "model", path: deliverable.previewModel });
    if (deliverable.previewSheet) views.push({ kind: "image", label: "sheet", path: deliverable.previewSheet });
    for (const [label, path] of Object.entries(deliverable.previewViews)) if (path) views.push({ kind: "image", label, path });
    return views;
}

/** A tab's label; a view named by the helper without a text of its own keeps its name. */
export function viewLabel(view: PreviewView, t: TranslateWith): string {
    if (view.kind === "model") return t("qo.preview.model");
    const key = `qo.preview.view.${view.label}`;
    const text = t(key);
    return text === key ? view.label : text;
}

/** The application that built a revision: the deliverable's, else the step's; null when neither says. */
export function revisionApplication(revision: Revision): string | null {
    return revision.item.deliverable?.application ?? revision.item.application ?? null;
}

export const applicationText = (revision: Revision) => applicationLabel(revisionApplication(revision));

/** Green for passed, the warning colour for partial, red for failed; no colour otherwise. */
export function acceptanceTone(acceptance: string | null): Tone | null {
    if (acceptance === "PASSED") return "ok";
    if (acceptance === "PARTIAL") return "warning";
    if (acceptance === "FAILED") return "error";
    return null;
}

export type PreviewRow = { key: string; label: string; value: string; mono?: boolean; tone?: Tone | null };

/** The counts of native checks, shown when the acceptance is known or any count is above 0. */
export function checksText(d: Deliverable, t: TranslateWith): string | null {
    if (d.technicalAcceptance === null && d.verified <= 0 && d.failed.length === 0 && d.unverified.length === 0) return null;
    return t("qo.preview.checksValue", { status: checkWordText(d.technicalAcceptance, t), verified: d.verified, failed: d.failed.length, unverified: d.unverified.length });
}

export function visualReviewText(d: Deliverable): string | null {
    if (d.visualReview.status !== "REVIEWED") return null;
    const score = d.visualReview.score !== null ? ` · ${d.visualReview.score}` : "";
    return `${d.visualReview.verdict ?? "—"}${score}`;
}

/** Where a revision came from: its parent revision, the file the first revision was built from, or a new scene. */
export function builtFromText(asset: BuiltAsset, revision: Revision, t: TranslateWith): string {
    if (revision.parent !== null) return t("qo.preview.fromRevision", { number: revision.parent });
    if (revision.number === 1 && asset.origin !== null) return linkDisplayPath(asset.origin);
    return t("qo.preview.newScene");
}

export function previewRows(asset: BuiltAsset, revision: Revision, t: TranslateWith): PreviewRow[] {
    const rows: PreviewRow[] = [];
    const d = revision.item.deliverable;
    rows.push({ key: "file", label: t("qo.preview.file"), value: linkDisplayPath(revision.path), mono: true });
    if (revisionApplication(revision) !== null) rows.push({ key: "application", label: t("qo.preview.application"), value: applicationText(revision) });
    if (d?.execution && d.execution !== "SUCCEEDED") rows.push({ key: "execution", label: t("qo.preview.execution"), value: checkWordText(d.execution, t) });
    const checks = d ? checksText(d, t) : null;
    if (d && checks !== null) rows.push({ key: "nativeChecks", label: t("qo.preview.nativeChecks"), value: checks, tone: acceptanceTone(d.technicalAcceptance) });
    const review = d ? visualReviewText(d) : null;
    if (review !== null) rows.push({ key: "visualReview", label: t("qo.preview.visualReview"), value: review });
    rows.push({ key: "builtFrom", label: t("qo.preview.builtFrom"), value: builtFromText(asset, revision, t) });
    return rows;
}

export const failedChecks = (revision: Revision): string[] => (revision.item.deliverable?.failed ?? []).slice(0, MAX_FAILED_CHECKS);

export type RevisionRow = { number: number; path: string; acceptance: string; tone: Tone | null; from: number | null; latest: boolean };

/** Newest first; "from rN" only where a revision was not built from the one just before it. */
export function revisionRows(asset: BuiltAsset, t: TranslateWith): RevisionRow[] {
    return [...asset.revisions].reverse().map((revision) => {
        const acceptance = revision.item.deliverable?.technicalAcceptance ?? null;
        return {
            number: revision.number,
            path: revision.path,
            acceptance: checkWordText(acceptance, t),
            tone: acceptanceTone(acceptance),
            from: revision.parent !== null && revision.parent !== revision.number - 1 ? revision.parent : null,
            latest: revision.latest,
        };
    });
}

/** Put in front of the draft so that the next message builds on this revision. */
export const continueFromText = (revision: Revision) => `Continue from revision ${revision.number} (${revision.path}): `;
