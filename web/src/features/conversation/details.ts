// The texts of a step's details box, kept apart from the drawing so they can be checked directly.
import type { JsonLike, ToolItem } from "@/features/runs/types";
import { secondsText } from "@/lib/duration";

import { assetErrorCode, checkWordText, jobStatusText, shortFailureReason, shownErrorCode, type TranslateWith } from "./steps";

export const JSON_LIMIT = 4_000;

/** JSON indented by 2 spaces, cut to 4 000 characters with a final "…" line when longer. */
export function shownJson(value: unknown): string {
    const text = JSON.stringify(value, null, 2) ?? "null";
    return text.length > JSON_LIMIT ? `${text.slice(0, JSON_LIMIT)}\n…` : text;
}

export type DetailRow = { label: string; value: string; mono?: boolean; error?: boolean };

const present = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

export function detailRows(step: ToolItem, t: TranslateWith, language: string): DetailRow[] {
    const rows: DetailRow[] = [];
    const add = (label: string, value: string | null | undefined, extra: Partial<DetailRow> = {}) => {
        if (present(value)) rows.push({ label: t(label), value, ...extra });
    };
    const receipt = step.receipt;
    const d = step.deliverable;
    add("qo.tool.operation", step.operation, { mono: true });
    add("qo.tool.receipt.request", step.id, { mono: true });
    add("qo.tool.receipt.job", receipt?.jobId, { mono: true });
    add("qo.tool.receipt.nativeRun", receipt?.nativeRunId, { mono: true });
    add("qo.tool.receipt.nativeStatus", receipt?.nativeStatus ? jobStatusText(receipt.nativeStatus, t) : null);
    add("qo.tool.receipt.verification", receipt?.verification ? checkWordText(receipt.verification, t) : null);
    if (d && (d.technicalAcceptance !== null || d.verified > 0 || d.failed.length > 0 || d.unverified.length > 0)) {
        add(
            "qo.preview.nativeChecks",
            t("qo.preview.checksValue", { status: checkWordText(d.technicalAcceptance, t), verified: d.verified, failed: d.failed.length, unverified: d.unverified.length }),
        );
    }
    if (d?.visualReview.status === "REVIEWED") {
        const score = d.visualReview.score !== null ? ` · ${d.visualReview.score}` : "";
        add("qo.preview.visualReview", `${d.visualReview.verdict ?? "—"}${score}`);
    }
    if (d && d.failed.length > 0) add("qo.tool.failedChecks", d.failed.join("\n"));
    add("qo.tool.receipt.artifact", receipt?.ref ?? step.storedResult?.ref, { mono: true });
    if (receipt?.seconds !== null && receipt?.seconds !== undefined) add("qo.tool.receipt.duration", secondsText(receipt.seconds, t, language));
    add("qo.tool.receipt.error", shownErrorCode(step), { mono: true, error: true });
    if (assetErrorCode(step) !== null) add("qo.tool.message", step.summary, { mono: true });
    return rows;
}

/** The summary shown above the rows: for an asset failure, its short reason instead. */
export function detailSummary(step: ToolItem, t: TranslateWith): string | null {
    if (assetErrorCode(step) !== null) return shortFailureReason(step, t);
    return step.summary;
}

export type DetailBlocks = { script: string | null; arguments: string | null; output: string | null };

// Our helper's script operation takes its Python as `script`; other operations name it `code`.
const SCRIPT_ARGUMENT: Readonly<Record<string, string>> = { "blender.run_python": "script" };

/** The argument that holds the step's script: `code`, or the operation's own name for it, when it is a text. */
function scriptArgument(step: ToolItem): string | null {
    for (const name of ["code", SCRIPT_ARGUMENT[step.operation]]) {
        if (name !== undefined && typeof step.arguments[name] === "string") return name;
    }
    return null;
}

export function detailBlocks(step: ToolItem): DetailBlocks {
    const name = scriptArgument(step);
    const script = name !== null ? (step.arguments[name] as string) : null;
    const shownArgs: Record<string, JsonLike> = Object.fromEntries(Object.entries(step.arguments).filter(([key]) => key !== name));
    return {
        script,
        arguments: Object.keys(shownArgs).length > 0 ? shownJson(shownArgs) : null,
        output: step.output !== null && step.output !== undefined ? shownJson(step.output) : null,
    };
}

/** The approval countdown: whole seconds left, rounded up, never below 0. */
export const secondsLeft = (expiresAtMs: number, now: number) => Math.max(0, Math.ceil((expiresAtMs - now) / 1000));

export const countdownText = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
