// What the inspector shows for the open session, derived from its timeline, its device and the helper. Pure.
import type { AppsReport, ExecutorSnapshot } from "@/bindings/commands";
import type { Device, Session } from "@/features/api/schemas";
import { computerIssue, localState, type LocalState } from "@/features/computer/helper-status";
import { finishedSteps, resultReferences } from "@/features/runs/timeline";
import type { SessionTimeline, ToolItem } from "@/features/runs/types";
import { type BuiltAsset, builtAssets, samePath } from "@/features/conversation/steps";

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

export function computerCard(
    session: Pick<Session, "deviceId">,
    helper: ExecutorSnapshot | null | undefined,
    devices: readonly Device[] | undefined,
    t: Translate,
): ComputerCard {
    if (session.deviceId === null) {
        return { name: t("qo.inspector.noApps"), status: t("qo.inspector.demoWorkspace"), tone: "idle", pulsing: false, thisComputer: false, ready: false };
    }
    if (helper?.device_id && helper.device_id === session.deviceId) {
        const state = localState(helper, false);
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

/** The ready applications as "Name version", joined by ", "; null when none is ready. */
export function appsInUse(report: AppsReport | undefined): string | null {
    const names = (report?.apps ?? [])
        .filter((app) => app.enabled && app.installs.some((i) => i.supported !== false))
        .map((app) => {
            const install = app.installs.find((i) => i.executable === app.chosen) ?? app.installs.find((i) => i.supported !== false);
            return install?.version ? `${app.name} ${install.version}` : app.name;
        });
    return names.length > 0 ? names.join(", ") : null;
}

export const receipts = (timeline: SessionTimeline): ToolItem[] => finishedSteps(timeline).slice(0, MAX_RECEIPTS);
export const artifacts = resultReferences;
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

/** Seconds to one decimal, " s" after. */
export const durationText = (seconds: number) => `${seconds.toFixed(1)} s`;
