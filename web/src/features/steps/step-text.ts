// What the artist reads about a step: its activity label, status text, check result, the text of a run
// that stopped early, the scenes the steps built, and the facts of a library asset. Pure.
import { formatResetTime } from "@/features/billing/billing";
import { applicationLabel } from "@/features/sessions/session-list";
import type { LibraryAsset, OutcomeItem, TimelineItem, ToolItem } from "@/features/runs/types";
import { intlLocale } from "@/lib/intl-locale";

export type Translate = (key: string, values?: Record<string, unknown>) => string;

const APPS = ["houdini", "maya", "blender", "nuke", "unreal", "vfx"];
const SUPPORTED_APPS = ["houdini", "maya", "blender", "nuke", "unreal"];

const segments = (operation: string) => operation.toLowerCase().split(/\.|__/).filter((s) => s !== "");
const words = (text: string) => text.split(/[_\-\s]+/).filter((w) => w !== "");

function stepApplication(item: ToolItem): string | null {
    if (item.application) return item.application;
    const first = segments(item.operation)[0];
    return first && APPS.includes(first) ? first : null;
}

function hasSource(item: ToolItem): boolean {
    const source = item.arguments.source;
    return (typeof source === "string" && source.trim() !== "") || Boolean(item.deliverable?.source);
}

const WORD_RULES: [string, string[]][] = [
    ["checkQuality", ["validate", "check", "verify", "lint", "audit"]],
    ["renderPreview", ["render", "preview", "playblast", "thumbnail", "snapshot"]],
    ["prepareExport", ["export", "publish", "bake"]],
    ["importAsset", ["import", "load", "reference", "merge"]],
    ["animate", ["keyframe", "keyframes", "animation", "animate", "anim"]],
    ["applyMaterials", ["material", "materials", "shader", "texture", "uv", "uvs"]],
    ["adjustLighting", ["light", "lights", "lighting", "hdri"]],
    ["setUpCamera", ["camera", "cameras"]],
    ["saveScene", ["save"]],
    ["removeObjects", ["delete", "remove", "clear"]],
    ["createObjects", ["create", "add", "new", "spawn", "build", "generate", "make"]],
    ["updateScene", ["set", "update", "edit", "modify", "transform", "move", "rotate", "scale", "rename", "apply", "parent"]],
];
const INSPECT_PREFIX = /^(inspect|list|get|read|query|describe|info|find|search|show)/;

function wordRule(text: string): string | null {
    if (text === "") return null;
    if (INSPECT_PREFIX.test(text)) return "inspectScene";
    const found = new Set(words(text));
    for (const [key, list] of WORD_RULES) if (list.some((w) => found.has(w))) return key;
    return null;
}

export type Activity = { key: string; application: string | null; name: string };

export function activity(item: ToolItem): Activity {
    const operation = item.operation.toLowerCase();
    const application = stepApplication(item);
    const parts = segments(operation);
    const last = parts[parts.length - 1] ?? operation;
    const name = words(last).join(" ");
    const key = (() => {
        if (operation.endsWith(".script") || operation === "run_script") {
            if (application === "nuke") return hasSource(item) ? "updateComposite" : "buildComposite";
            if (application === "unreal") return "runUnrealScript";
            return hasSource(item) ? "updateModel" : "createModel";
        }
        if (/^job__(wait|status)/.test(operation) || operation.startsWith("workflow__wait")) return "waitForJob";
        if (/^workflow__(execute|resume)/.test(operation)) return "runWorkflow";
        if (operation.startsWith("workflow__")) return "planWorkflow";
        if (operation === "executor__result_read") return "readResult";
        if (operation.endsWith("__inspect")) return "inspectScene";
        if (operation === "asset__fetch") return "fetchAsset";
        if (operation === "asset__import") return "importAsset";
        const rest = parts.filter((p, i) => !(i === 0 && APPS.includes(p))).join("_");
        return wordRule(last) ?? wordRule(rest) ?? "runOperation";
    })();
    return { key, application, name };
}

export function activityLabel(item: ToolItem, t: Translate): string {
    const { key, application, name } = activity(item);
    const title = t(`qo.activity.${key}`, { name });
    if (!application || application === "vfx") return title;
    return t("qo.activity.inApp", { title, app: applicationLabel(application) });
}

export function checkFailed(item: ToolItem): boolean {
    const deliverable = item.deliverable;
    return (
        deliverable?.technicalAcceptance === "FAILED" ||
        (deliverable?.failed.length ?? 0) > 0 ||
        item.receipt?.verification === "FAILED"
    );
}

export type Tone = "active" | "ok" | "warning" | "error" | "muted";

export function stepStatus(item: ToolItem): { key: string; values: Record<string, string>; tone: Tone } {
    switch (item.status) {
        case "queued": {
            const application = stepApplication(item);
            return application && SUPPORTED_APPS.includes(application)
                ? { key: "qo.tool.status.queued", values: { app: applicationLabel(application) }, tone: "active" }
                : { key: "qo.tool.sent", values: {}, tone: "active" };
        }
        case "running":
            return { key: "qo.tool.status.running", values: {}, tone: "active" };
        case "awaiting_approval":
        case "uncertain":
            return { key: `qo.tool.status.${item.status}`, values: {}, tone: "warning" };
        case "failed":
            return { key: "qo.tool.status.failed", values: {}, tone: "error" };
        case "denied":
        case "cancelled":
            return { key: `qo.tool.status.${item.status}`, values: {}, tone: "muted" };
        default:
            return {
                key: item.deliverable ? "qo.outcome.built" : "qo.tool.status.succeeded",
                values: {},
                tone: checkFailed(item) ? "warning" : "ok",
            };
    }
}

export function statusText(item: ToolItem, t: Translate): string {
    const status = stepStatus(item);
    return t(status.key, status.values);
}

const USAGE_REASONS = ["session_limit", "week_limit", "credits_exhausted", "subscription_required", "account_blocked"];

export function outcomeText(item: OutcomeItem, t: Translate, language: string): string {
    if (item.outcome === "usage_limit") {
        const reason = item.reason && USAGE_REASONS.includes(item.reason) ? item.reason : "unknown";
        const time = (reason === "session_limit" || reason === "week_limit") && item.resetsAt ? formatResetTime(item.resetsAt, language) : null;
        return time ? t(`qo.runOutcome.usage.${reason}_until`, { time }) : t(`qo.runOutcome.usage.${reason}`);
    }
    if (item.outcome === "budget_exhausted") {
        const key = `qo.runOutcome.limit.${item.reason ?? ""}`;
        const limit = item.reason ? t(key) : "";
        return limit !== "" && limit !== key ? t("qo.runOutcome.budgetLimit", { limit }) : t("qo.runOutcome.budget_exhausted");
    }
    return t(`qo.runOutcome.${item.outcome}`);
}

// ---- Built assets ----------------------------------------------------------------------------------------

export type Revision = { number: number; path: string; item: ToolItem; parent: number | null; latest: boolean };
export type BuiltAsset = { id: string; name: string; application: string | null; origin: string | null; revisions: Revision[] };

function normalisedPath(path: string): string {
    let text = path;
    if (/^file:\/\//i.test(text)) {
        text = text.slice(7).replace(/^localhost(?=\/)/i, "");
        try {
            text = decodeURIComponent(text);
        } catch {
            // A stray "%" stays as it is.
        }
        text = text.replace(/^\/(?=[A-Za-z]:)/, "");
    }
    text = text.replace(/\\/g, "/");
    return /^[A-Za-z]:/.test(text) ? text.toLowerCase() : text;
}

export const samePath = (a: string, b: string) => normalisedPath(a) === normalisedPath(b);

function assetName(item: ToolItem): string {
    const requirements = item.arguments.requirements;
    if (requirements && typeof requirements === "object" && !Array.isArray(requirements) && typeof requirements.root === "string") {
        const root = requirements.root.trim();
        const cut = root.replace(/[_-]?root$/i, "").replace(/_/g, " ");
        return cut.trim() === "" ? root : cut;
    }
    const deliverable = item.arguments.deliverable;
    if (typeof deliverable === "string") {
        const chars = [...deliverable];
        return chars.length > 48 ? `${chars.slice(0, 47).join("")}…` : deliverable;
    }
    return applicationLabel(item.deliverable?.application ?? item.application);
}

export function builtAssets(items: readonly TimelineItem[]): BuiltAsset[] {
    const assets: BuiltAsset[] = [];
    for (const item of items) {
        if (item.kind !== "tool" || !item.deliverable?.nativeProject) continue;
        const path = item.deliverable.nativeProject;
        const argSource = typeof item.arguments.source === "string" ? item.arguments.source.trim() : "";
        const origin = item.deliverable.source || argSource || null;
        let asset: BuiltAsset | undefined;
        let parent: number | null = null;
        if (origin) {
            for (const candidate of assets) {
                const found = candidate.revisions.find((r) => samePath(r.path, origin));
                if (found) {
                    asset = candidate;
                    parent = found.number;
                    break;
                }
            }
        }
        if (!asset) {
            asset = { id: item.id, name: assetName(item), application: item.deliverable.application ?? item.application, origin, revisions: [] };
            assets.push(asset);
        }
        if (!asset.revisions.some((r) => samePath(r.path, path))) {
            asset.revisions.push({ number: asset.revisions.length + 1, path, item, parent, latest: false });
        }
    }
    return assets.map((a) => ({ ...a, revisions: a.revisions.map((r, i) => ({ ...r, latest: i === a.revisions.length - 1 })) }));
}

// ---- Library assets --------------------------------------------------------------------------------------

function downloadSize(bytes: number): string {
    const units = ["B", "KB", "MB", "GB"];
    let value = bytes;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
        value /= 1000;
        unit += 1;
    }
    const text = unit === 0 || value >= 100 ? String(Math.round(value)) : value.toFixed(1);
    return `${text} ${units[unit]}`;
}

const twoDecimals = (n: number) => String(Math.round(n * 100) / 100);

/** The facts of a library asset, each present only when the asset has the value. */
export function assetFacts(asset: LibraryAsset, t: Translate, language: string): string[] {
    const facts: string[] = [];
    if (asset.providerName) facts.push(t("qo.library.from", { provider: asset.providerName }));
    if (asset.licence) facts.push(asset.licence === "CC0-1.0" ? "CC0" : asset.licence);
    if (asset.sizeM) facts.push(`${asset.sizeM.map(twoDecimals).join(" × ")} m`);
    if (asset.polygons !== null) {
        const formatted = new Intl.NumberFormat(intlLocale(language)).format(asset.polygons);
        facts.push(t("qo.library.polygons", { count: asset.polygons, formatted }));
    }
    if (asset.downloadBytes !== null) facts.push(downloadSize(asset.downloadBytes));
    return facts;
}
