// What the inspector shows for the open session, derived from its timeline, its device and the helper. Pure.
import type { AppsReport, ExecutorSnapshot } from "@/bindings/commands";
import type { Device, Session } from "@/features/api/schemas";
import type { AppTestRecord } from "@/features/apps/apps-store";
import { appEntries, readyEntries } from "@/features/apps/entries";
import { computerIssue, localState, type LocalState } from "@/features/computer/helper-status";
import { finishedSteps, resultReferences, type ResultReference } from "@/features/runs/timeline";
import type { SessionTimeline, ToolItem } from "@/features/runs/types";
import { type BuiltAsset, builtAssets, samePath, stepStatus, type Tone } from "@/features/conversation/steps";

export const MAX_RECEIPTS = 30;

export type Translate = (key: string, values?: Record<string, unknown>) => string;
export type DotTone = "ok" | "active" | "error" | "idle";

export type ComputerCard = { name: string; status: string; tone: DotTone; pulsing: boolean; thisComputer: boolean; ready: boolean };

const LOCAL_TONES: Record<LocalState, { tone: DotTone; pulsing: boolean }> = {
    ready: { tone: "ok", pulsing: false },
    getting_ready: { tone: "active", pulsing: true },
    reconnecting: { tone: "active", pulsing: true },
    not_connected: { tone: "error", pulsing: false },
};

/** `reconnecting`: a reconnect or an apply runs now (the applications page's flag); a stopped helper then reads as reconnecting. */
export function computerCard(
    session: Pick<Session, "deviceId">,
    helper: ExecutorSnapshot | null | undefined,
    devices: readonly Device[] | undefined,
    t: Translate,
    reconnecting = false,
): ComputerCard {
    if (session.deviceId === null) {
        return { name: t("qo.inspector.noApps"), status: t("qo.inspector.demoWorkspace"), tone: "idle", pulsing: false, thisComputer: false, ready: false };
    }
    if (helper?.device_id && helper.device_id === session.deviceId) {
        const state = localState(helper, reconnecting);
        const issue = computerIssue(helper);
        return {
            name: t("qo.computer.thisComputer"),
            status: issue ? t(`qo.computer.issue.${issue}`) : t(`qo.computer.state.${state}`),
            ...LOCAL_TONES[state],
            thisComputer: true,
            ready: state === "ready",
        };
    }
    const device = devices?.find((d) => d.id === session.deviceId);
    const online = device?.status === "online";
    return {
        name: device?.name ?? t("qo.inspector.unknownComputer"),
        status: t(online ? "qo.inspector.connected" : "qo.inspector.offline"),
        tone: online ? "ok" : "idle",
        pulsing: false,
        thisComputer: false,
        ready: false,
    };
}

/**
 * The ready applications of the applications page, in its order, as "Name version" (the version in use), joined by
 * ", "; null when none is ready. An application whose chosen program is gone, whose program in use is too old or whose
 * last test failed is not ready.
 */
export function appsInUse(report: AppsReport | undefined, tests: Record<string, AppTestRecord> = {}, platform = "linux"): string | null {
    if (!report) return null;
    const labels = readyEntries(appEntries(report, tests, platform)).map((entry) => entry.label);
    return labels.length > 0 ? labels.join(", ") : null;
}

/**
 * The card's line under "Ready": the applications in use, or, once the applications are known and none is ready,
 * that Quorvel can only plan and explain here, so the card never reads plain "Ready" beside a page that found no app.
 */
export function appsLine(report: AppsReport | undefined, tests: Record<string, AppTestRecord>, platform: string, t: Translate): string | null {
    if (!report || report.origin === "catalog_pending") return null;
    const inUse = appsInUse(report, tests, platform);
    return inUse ? t("qo.computer.inUse", { apps: inUse }) : t("qo.inspector.demoWorkspace");
}

/** A receipt's colour follows the step's status alone: a succeeded step is a success even when a check failed. */
export function receiptTone(step: ToolItem): Tone {
    return step.status === "succeeded" ? "ok" : stepStatus(step).tone;
}

export const receipts = (timeline: SessionTimeline): ToolItem[] => finishedSteps(timeline).slice(0, MAX_RECEIPTS);
/**
 * What the session's steps recorded: their result references, then the project files they saved (a step that saved a
 * scene has recorded it even when the service gave it no reference), each once.
 */
export function artifacts(timeline: SessionTimeline): ResultReference[] {
    const found = resultReferences(timeline);
    const seen = new Set(found.map((entry) => entry.ref));
    for (const item of timeline.items) {
        if (item.kind !== "tool") continue;
        const saved = item.deliverable?.nativeProject;
        if (!saved || seen.has(saved)) continue;
        seen.add(saved);
        found.push({ ref: saved, operation: item.operation, requestId: item.id });
    }
    return found;
}
export const assetsOf = (timeline: SessionTimeline): BuiltAsset[] => builtAssets(timeline.items);

/** The asset and revision being previewed, when the preview path is one of the built revisions. */
export function previewedRevision(assets: readonly BuiltAsset[], previewPath: string | null) {
    if (previewPath === null) return null;
    for (const asset of assets) {
        const revision = asset.revisions.find((r) => samePath(r.path, previewPath));
        if (revision) return { asset, revision };
    }
    return null;
}

