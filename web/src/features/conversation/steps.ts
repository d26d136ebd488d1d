// What the artist reads about the assistant's steps: activity labels, statuses and tones, durations,
// short failure reasons, outcome texts, the scenes the steps built and the facts of library assets.
// Pure: every rule is a function of its input and of the translation function.
import { formatResetTime } from "@/features/billing/billing";
import { applicationLabel } from "@/features/sessions/session-list";
import type { JsonLike, LibraryAsset, OutcomeItem, TimelineItem, ToolItem } from "@/features/runs/types";
import { intlLocale } from "@/lib/intl-locale";

export type TranslateWith = (key: string, values?: Record<string, unknown>) => string;

const KNOWN_APPLICATIONS = ["houdini", "maya", "blender", "nuke", "unreal", "vfx"];
const SUPPORTED_APPLICATIONS = ["houdini", "maya", "blender", "nuke", "unreal"];

export type Activity = { key: string; application: string | null; name: string };

const segmentsOf = (operation: string) => operation.split(/\.|__/).filter((s) => s !== "");
const wordsOf = (text: string) => text.split(/[_\-\s]+/).filter((w) => w !== "");

const nonBlankText = (value: JsonLike | undefined): value is string => typeof value === "string" && value.trim() !== "";

/** A step works from a source file when its arguments or its deliverable name one. */
function hasSource(step: ToolItem): boolean {
    return nonBlankText(step.arguments.source) || nonBlankText(step.deliverable?.source ?? undefined);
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
const INSPECT_PREFIXES = ["inspect", "list", "get", "read", "query", "describe", "info", "find", "search", "show"];

function wordRule(text: string): string | null {
    if (text === "") return null;
    if (INSPECT_PREFIXES.some((prefix) => text.startsWith(prefix))) return "inspectScene";
    const words = wordsOf(text);
    for (const [key, list] of WORD_RULES) if (words.some((w) => list.includes(w))) return key;
    return null;
}

export function stepActivity(step: Pick<ToolItem, "operation" | "application" | "arguments" | "deliverable">): Activity {
    const operation = step.operation.toLowerCase();
    const segments = segmentsOf(operation);
    const first = segments[0] ?? "";
    const application = step.application ?? (KNOWN_APPLICATIONS.includes(first) ? first : null);
    const last = segments[segments.length - 1] ?? "";
    const name = last.replace(/[_\-\s]+/g, " ").trim();

    let key: string | null = null;
    if (operation.endsWith(".script") || operation === "run_script") {
        const source = hasSource(step as ToolItem);
        if (application === "nuke") key = source ? "updateComposite" : "buildComposite";
        else if (application === "unreal") key = "runUnrealScript";
        else key = source ? "updateModel" : "createModel";
    } else if (/^job__(wait|status)/.test(operation) || operation.startsWith("workflow__wait")) key = "waitForJob";
    else if (/^workflow__(execute|resume)/.test(operation)) key = "runWorkflow";
    else if (operation.startsWith("workflow__")) key = "planWorkflow";
    else if (operation === "executor__result_read") key = "readResult";
    else if (operation.endsWith("__inspect")) key = "inspectScene";
    else if (operation === "asset__fetch") key = "fetchAsset";
    else if (operation === "asset__import") key = "importAsset";
    else {
        const rest = segments.filter((s, index) => !(index === 0 && s === application)).join("_");
        key = wordRule(last) ?? wordRule(rest) ?? "runOperation";
    }
    return { key, application, name };
}

/**
 * The label's form for a step's state: "Running …" only while it runs, "Ran …" once it succeeded, and the plain
 * "Run …" for what was asked but not done (queued, waiting for approval, declined, failed, stopped, unknown).
 * Languages whose labels name the work without a tense give the same text in all three.
 */
function activityKey(key: string, status: ToolItem["status"]): string {
    if (status === "running") return `qo.activity.${key}`;
    if (status === "succeeded") return `qo.activity.done.${key}`;
    return `qo.activity.plain.${key}`;
}

export function activityLabel(
    step: Pick<ToolItem, "operation" | "application" | "arguments" | "deliverable" | "status">,
    t: TranslateWith,
    status: ToolItem["status"] = step.status,
): string {
    const activity = stepActivity(step);
    const title = t(activityKey(activity.key, status), { name: activity.name });
    if (activity.application === null || activity.application === "vfx") return title;
    return t("qo.activity.inApp", { title, app: applicationLabel(activity.application) });
}

export type Tone = "active" | "ok" | "warning" | "error" | "muted";
export type StepStatus = { key: string; values: Record<string, unknown>; tone: Tone };

export function checkFailed(step: Pick<ToolItem, "deliverable" | "receipt">): boolean {
    const d = step.deliverable;
    return d?.technicalAcceptance === "FAILED" || (d?.failed.length ?? 0) > 0 || step.receipt?.verification === "FAILED";
}

// The words the checks report, in upper case (the service also writes them in lower case, "passed"); any other
// word is shown as it came.
const CHECK_WORDS: Record<string, string> = { PASSED: "qo.check.passed", PARTIAL: "qo.check.partial", FAILED: "qo.check.failed" };

/** A check's result (acceptance, verification, execution) in the interface language; "—" when there is none. */
export function checkWordText(value: string | null | undefined, t: TranslateWith): string {
    if (value === null || value === undefined || value === "") return "—";
    const key = Object.hasOwn(CHECK_WORDS, value.toUpperCase()) ? CHECK_WORDS[value.toUpperCase()] : undefined;
    return key === undefined ? value : t(key);
}

// The statuses the helper reports for a native run, in lower case, and the step statuses that say the same.
const JOB_STATUS_WORDS: Record<string, string> = {
    queued: "qo.tool.sent",
    running: "qo.tool.status.running",
    succeeded: "qo.tool.status.succeeded",
    failed: "qo.tool.status.failed",
    denied: "qo.tool.status.denied",
    cancelled: "qo.tool.status.cancelled",
    expired: "qo.tool.status.expired",
};

/** A native run's status ("succeeded", "denied") in the interface language; a check word as a check; else as it came. */
export function jobStatusText(value: string, t: TranslateWith): string {
    const word = value.toLowerCase();
    if (Object.hasOwn(JOB_STATUS_WORDS, word)) return t(JOB_STATUS_WORDS[word]);
    return checkWordText(value, t);
}

// The activities that make what they deliver. Any other step that saved a project (a script run, a save) says
// "Done" and leaves the file to its saved line: "Ran “run python” · Built" claimed a build the label does not name.
const BUILDING_ACTIVITIES = ["createModel", "updateModel", "buildComposite", "updateComposite", "createObjects"];

export function stepStatus(step: Pick<ToolItem, "status" | "application" | "operation" | "arguments" | "deliverable" | "receipt">): StepStatus {
    switch (step.status) {
        case "queued": {
            const app = stepActivity(step).application;
            if (app !== null && SUPPORTED_APPLICATIONS.includes(app)) return { key: "qo.tool.status.queued", values: { app: applicationLabel(app) }, tone: "active" };
            return { key: "qo.tool.sent", values: {}, tone: "active" };
        }
        case "running":
            return { key: "qo.tool.status.running", values: {}, tone: "active" };
        case "awaiting_approval":
        case "uncertain":
            return { key: `qo.tool.status.${step.status}`, values: {}, tone: "warning" };
        case "failed":
            return { key: "qo.tool.status.failed", values: {}, tone: "error" };
        case "denied":
        case "cancelled":
            return { key: `qo.tool.status.${step.status}`, values: {}, tone: "muted" };
        default:
            return {
                key: step.deliverable && BUILDING_ACTIVITIES.includes(stepActivity(step).key) ? "qo.outcome.built" : "qo.tool.status.succeeded",
                values: {},
                tone: checkFailed(step) ? "warning" : "ok",
            };
    }
}

export const statusText = (step: Parameters<typeof stepStatus>[0], t: TranslateWith) => {
    const status = stepStatus(step);
    return t(status.key, status.values);
};

const isLive = (status: ToolItem["status"]) => status === "queued" || status === "running";

/**
 * Milliseconds a step took, or has taken so far while it is queued or running; null when unknown. A finished step
 * whose receipt gives its seconds takes those: the helper timed the native run, while the event times can be the
 * time the events were read (a replayed run's all read at once).
 */
export function stepDurationMs(step: Pick<ToolItem, "createdAt" | "finishedAt" | "status" | "receipt">, now: number): number | null {
    const seconds = step.receipt?.seconds;
    if (!isLive(step.status) && typeof seconds === "number" && Number.isFinite(seconds) && seconds >= 0) return seconds * 1000;
    const start = Date.parse(step.createdAt);
    let end: number;
    if (step.finishedAt !== null) end = Date.parse(step.finishedAt);
    else if (isLive(step.status)) end = now;
    else return null;
    if (!Number.isFinite(start) || !Number.isFinite(end) || end < start) return null;
    return end - start;
}

/**
 * The time a group's finished steps took, each by the step rule above (its receipt's seconds, else its event times),
 * added up; null when none finished. A span of event times read "<1 s" beside steps of a minute each: a replayed
 * run's events were all read at once.
 */
export function groupDurationMs(steps: readonly Pick<ToolItem, "createdAt" | "finishedAt" | "status" | "receipt">[]): number | null {
    const durations = steps.flatMap((step) => {
        if (isLive(step.status)) return [];
        const ms = stepDurationMs(step, 0);
        return ms === null ? [] : [ms];
    });
    return durations.length === 0 ? null : durations.reduce((sum, ms) => sum + ms, 0);
}

// Codes whose whole meaning the step's status already says ("Declined", "Stopped").
const CODES_OF_STATUS: Partial<Record<ToolItem["status"], readonly string[]>> = { denied: ["approval_denied", "denied"], cancelled: ["cancelled"] };

/** The error code shown beside a step's status; none when it only repeats the status, as a declined step's does. */
export function shownErrorCode(step: Pick<ToolItem, "status" | "errorCode" | "receipt">): string | null {
    const code = step.errorCode ?? step.receipt?.errorCode ?? null;
    return code !== null && CODES_OF_STATUS[step.status]?.includes(code) ? null : code;
}

const ASSET_CODE = /^ASSET_[A-Z_]+$/;
// Only an exception name may stand before the code ("AssetError: ASSET_…:"), not any word ("Note: ASSET_…:").
const ASSET_CODE_IN_LINE = /^\s*(?:[A-Za-z0-9_.]*(?:Error|Exception)\s*:\s*)?(ASSET_[A-Z_]+):/;

/** The "ASSET_…" code of a failed step, from its error code or the start of a summary line. */
export function assetErrorCode(step: Pick<ToolItem, "status" | "errorCode" | "summary">): string | null {
    if (step.status !== "failed") return null;
    if (step.errorCode !== null && ASSET_CODE.test(step.errorCode)) return step.errorCode;
    for (const line of (step.summary ?? "").split(/\r?\n/)) {
        const match = ASSET_CODE_IN_LINE.exec(line);
        if (match) return match[1];
    }
    return null;
}

export const KNOWN_ASSET_FAILURES = [
    "host_not_allowed",
    "url_refused",
    "provider_refused",
    "licence_refused",
    "record_invalid",
    "files_invalid",
    "type_refused",
    "too_large",
    "size_mismatch",
    "download_failed",
    "content_mismatch",
    "archive_refused",
    "corrupted",
    "path_refused",
    "not_fetched",
    "application_refused",
    "import_failed",
    "import_timed_out",
];

const EXCEPTION_PREFIX = /^[A-Za-z0-9_.]*(?:Error|Exception)\s*:\s*/;

/** One line saying why a step failed, or null. */
export function shortFailureReason(step: Pick<ToolItem, "status" | "errorCode" | "summary">, t: TranslateWith): string | null {
    const code = assetErrorCode(step);
    if (code !== null) {
        const short = code.slice("ASSET_".length).toLowerCase();
        return t(KNOWN_ASSET_FAILURES.includes(short) ? `qo.assetFailure.${short}` : "qo.assetFailure.other");
    }
    if (step.status !== "failed" || !step.summary) return null;
    const lines = step.summary
        .split(/\r?\n/)
        .map((l) => l.trim())
        .filter((l) => l !== "");
    if (lines.length === 0) return null;
    const line = lines[0].startsWith("Traceback") ? lines[lines.length - 1] : lines[0];
    const stripped = line.replace(EXCEPTION_PREFIX, "");
    return stripped.includes(" ") ? stripped : line;
}

/** Why a step failed (its short failure reason) or was declined (its summary's first line); null when it says nothing. */
export function stepReason(step: Pick<ToolItem, "status" | "errorCode" | "summary">, t: TranslateWith): string | null {
    if (step.status !== "denied") return shortFailureReason(step, t);
    const line = (step.summary ?? "").split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "");
    return line ?? null;
}

const USAGE_REASONS = ["session_limit", "week_limit", "credits_exhausted", "subscription_required", "account_blocked"];

export function outcomeText(item: Pick<OutcomeItem, "outcome" | "reason" | "resetsAt">, t: TranslateWith, language: string): string {
    if (item.outcome === "usage_limit") {
        const reason = item.reason !== null && USAGE_REASONS.includes(item.reason) ? item.reason : "unknown";
        const time = item.resetsAt ? formatResetTime(item.resetsAt, language) : null;
        if ((reason === "session_limit" || reason === "week_limit") && time !== null) return t(`qo.runOutcome.usage.${reason}_until`, { time });
        return t(`qo.runOutcome.usage.${reason}`);
    }
    if (item.outcome === "budget_exhausted") {
        const key = `qo.runOutcome.limit.${item.reason ?? ""}`;
        const limit = item.reason ? t(key) : "";
        // An unknown reason comes back as its own key: fall back to the general text.
        if (limit !== "" && limit !== key) return t("qo.runOutcome.budgetLimit", { limit });
        return t("qo.runOutcome.budget_exhausted");
    }
    return t(`qo.runOutcome.${item.outcome}`);
}

// ---- Built assets ----------------------------------------------------------------------------------------

export type Revision = {
    number: number;
    path: string;
    item: ToolItem;
    parent: number | null;
    latest: boolean;
};
export type BuiltAsset = { id: string; name: string; application: string | null; origin: string | null; revisions: Revision[] };

/** A path as compared: file addresses decoded, back slashes turned, drive-letter paths without letter case. */
export function normalisePath(path: string): string {
    const text = plainPath(path);
    return /^[A-Za-z]:/.test(text) ? text.toLowerCase() : text;
}

/** A path as written: file addresses decoded, back slashes turned. */
function plainPath(path: string): string {
    let text = path;
    if (/^file:\/\//i.test(text)) {
        text = text.slice("file://".length);
        if (text.toLowerCase().startsWith("localhost")) text = text.slice("localhost".length);
        try {
            text = decodeURIComponent(text);
        } catch {
            // A malformed escape: compare the text as written.
        }
        if (/^\/[A-Za-z]:/.test(text)) text = text.slice(1);
    }
    return text.replace(/\\/g, "/");
}

export const samePath = (a: string, b: string) => normalisePath(a) === normalisePath(b);

export function assetName(item: ToolItem): string {
    const requirements = item.arguments.requirements;
    if (requirements !== null && typeof requirements === "object" && !Array.isArray(requirements) && typeof requirements.root === "string") {
        const root = requirements.root.trim();
        const name = root.replace(/[_-]?root$/i, "").replace(/_/g, " ").trim();
        return name === "" ? root : name;
    }
    const deliverable = item.arguments.deliverable;
    if (typeof deliverable === "string" && deliverable !== "") {
        const points = [...deliverable];
        return points.length > 48 ? `${points.slice(0, 47).join("")}…` : deliverable;
    }
    const file = item.deliverable?.nativeProject ? fileName(item.deliverable.nativeProject) : "";
    return file !== "" ? file : applicationLabel(item.deliverable?.application ?? item.application);
}

/** The last name of a path (either slash, file addresses decoded); empty for a folder. */
const fileName = (path: string) => plainPath(path).split("/").at(-1) ?? "";

export function builtAssets(items: readonly TimelineItem[]): BuiltAsset[] {
    const assets: BuiltAsset[] = [];
    for (const item of items) {
        if (item.kind !== "tool" || !item.deliverable?.nativeProject) continue;
        const path = item.deliverable.nativeProject;
        const argSource = typeof item.arguments.source === "string" ? item.arguments.source.trim() : "";
        // A blank source names no file: the arguments' source, if any, is the origin then.
        const origin = item.deliverable.source?.trim() || argSource || null;
        let asset: BuiltAsset | undefined;
        let parent: number | null = null;
        if (origin !== null) {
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
    for (const asset of assets) {
        const last = asset.revisions[asset.revisions.length - 1];
        if (last) last.latest = true;
    }
    return assets;
}

/** The files a revision's preview shows: its preview model, sheet and views. */
function previewFiles(revision: Revision): string[] {
    const d = revision.item.deliverable;
    if (!d) return [];
    return [d.previewModel, d.previewSheet, ...Object.values(d.previewViews)].filter((file): file is string => typeof file === "string" && file !== "");
}

/**
 * The revision path whose preview a link to `path` shows, or null when it has none: the revision built as that
 * file, else the latest revision whose preview model, sheet or view it is (a GLB exported beside a native scene).
 */
export function previewRevisionFor(assets: readonly BuiltAsset[], path: string): string | null {
    const revisions = assets.flatMap((asset) => asset.revisions);
    const own = revisions.find((revision) => samePath(revision.path, path));
    if (own) return own.path;
    const shown = revisions.filter((revision) => previewFiles(revision).some((file) => samePath(file, path))).at(-1);
    return shown?.path ?? null;
}

// ---- Library assets --------------------------------------------------------------------------------------

export type Fact = { text: string; tooltip?: string; numeric?: boolean };

const trimNumber = (value: number) => String(Math.round(value * 100) / 100);

export function formatBytes(bytes: number): string {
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

export function libraryFacts(asset: LibraryAsset, t: TranslateWith, language: string): Fact[] {
    const facts: Fact[] = [];
    if (asset.providerName) facts.push({ text: t("qo.library.from", { provider: asset.providerName }) });
    if (asset.licence) facts.push(asset.licence === "CC0-1.0" ? { text: "CC0", tooltip: t("qo.library.cc0") } : { text: asset.licence });
    if (asset.sizeM) facts.push({ text: `${asset.sizeM.map(trimNumber).join(" × ")} m`, numeric: true });
    if (asset.polygons !== null) {
        const formatted = new Intl.NumberFormat(intlLocale(language)).format(asset.polygons);
        facts.push({ text: t("qo.library.polygons", { count: asset.polygons, formatted }), numeric: true });
    }
    if (asset.downloadBytes !== null) facts.push({ text: formatBytes(asset.downloadBytes), numeric: true });
    return facts;
}

export function originLine(asset: Pick<LibraryAsset, "origin">, t: TranslateWith): string | null {
    if (asset.origin === "procedural" || asset.origin === "ai_assisted") return t(`qo.library.origin.${asset.origin}`);
    return null;
}
