// What the update controls show and what the automation does, computed from the update state alone.
import type { UpdatePhase, UpdaterInfo } from "@/bindings/commands";
import type { AppStatus, Session, UpdateReason } from "@/features/api/schemas";

export type UpdateControl = "none" | "ready" | "installing" | "failed";
export type UpdateAction = "download" | "install" | null;

export type UpdateInputs = {
    info: UpdaterInfo | null | undefined;
    status: AppStatus | null | undefined;
    phase: UpdatePhase;
    forced: UpdateReason | null;
    runActive: boolean;
    afterRun: boolean;
};

export type UpdateView = {
    enabled: boolean;
    required: boolean;
    reason: UpdateReason;
    dialog: boolean;
    waitingForRun: boolean;
    control: UpdateControl;
    version: string | null;
    /** Share downloaded, 0 to 1, when the size is known. */
    progress: number | null;
    /** The progress as "42%", or empty. */
    percent: string;
};

function phaseVersion(phase: UpdatePhase): string | null {
    return "version" in phase ? phase.version : null;
}

export function downloadProgress(phase: UpdatePhase): number | null {
    if (phase.phase !== "downloading" || phase.total === null || !(phase.total > 0)) return null;
    return Math.min(Math.max(phase.downloaded / phase.total, 0), 1);
}

export function percentText(progress: number | null): string {
    return progress === null ? "" : `${Math.round(progress * 100)}%`;
}

export function updateView({ info, status, phase, forced, runActive }: UpdateInputs): UpdateView {
    const enabled = info?.enabled === true;
    const required = enabled && (status?.updateRequired === true || forced !== null);
    const reason = (status?.updateRequired ? status.reason : null) ?? forced ?? "minimum_version";
    let control: UpdateControl = "none";
    if (enabled && !required && (phase.phase === "ready" || phase.phase === "installing" || phase.phase === "failed")) {
        control = phase.phase;
    }
    const progress = downloadProgress(phase);
    return {
        enabled,
        required,
        reason,
        dialog: required && !runActive,
        waitingForRun: required && runActive,
        control,
        version: phaseVersion(phase) ?? status?.latestVersion ?? null,
        progress,
        percent: percentText(progress),
    };
}

/** What the automation should do now: fetch an offered update, or install one when nothing is running. */
export function updateAction(inputs: UpdateInputs): UpdateAction {
    const view = updateView(inputs);
    if (!view.enabled) return null;
    if ((view.required || inputs.status?.updateAvailable === true) && inputs.phase.phase === "idle") return "download";
    if (inputs.phase.phase === "ready" && !inputs.runActive && (view.required || inputs.afterRun)) return "install";
    return null;
}

/** Someone is signed in and a session runs, by the local marks or by the cached session list. */
export function isRunActive(
    signedIn: boolean,
    runningSessions: Record<string, true>,
    sessions: readonly Pick<Session, "running">[] | null | undefined,
): boolean {
    if (!signedIn) return false;
    return Object.keys(runningSessions).length > 0 || (sessions ?? []).some((s) => s.running === true);
}

export const FOCUS_RECHECK_MS = 300_000;

/** A regained focus checks again when nothing was checked yet or the last check is 5 minutes old. */
export function shouldCheckOnFocus(lastCheckAt: number, now: number): boolean {
    return lastCheckAt === 0 || now - lastCheckAt >= FOCUS_RECHECK_MS;
}
