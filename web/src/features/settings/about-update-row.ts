// What the About pane's update row shows, by priority. Pure.
import type { UpdatePhase } from "@/bindings/commands";
import type { AppStatus } from "@/features/api/schemas";

export type AboutUpdateInputs = {
    phase: UpdatePhase;
    status: AppStatus | undefined;
    statusFetching: boolean;
    statusFailed: boolean;
    required: boolean;
    /** "42%" while downloading with a known size, else empty. */
    percent: string;
    version: string | null;
    /** Relative time of the last successful check, or null when never checked. */
    checkedWhen: string | null;
    failureKey: string;
};

export type AboutUpdateRow = {
    text: { key: string; values?: Record<string, unknown> };
    detail: { key: string; values?: Record<string, unknown> } | { raw: string } | null;
    action: "check" | "restart" | "retry";
    /** The check button is disabled while the status is fetched or the phase is not idle. */
    checkDisabled: boolean;
    progress: boolean;
};

export function aboutUpdateRow(inputs: AboutUpdateInputs): AboutUpdateRow {
    const { phase } = inputs;
    const checkDisabled = inputs.statusFetching || phase.phase !== "idle";
    const base = { action: "check" as const, checkDisabled, progress: false, detail: null };
    const when = (key: string) => (inputs.checkedWhen === null ? null : { key, values: { when: inputs.checkedWhen } });
    switch (phase.phase) {
        case "downloading":
            return { ...base, text: { key: "qo.updates.downloading", values: { version: inputs.version ?? "" } }, detail: inputs.percent ? { raw: inputs.percent } : null, progress: true };
        case "checking":
            return { ...base, text: { key: "qo.updates.preparing" }, progress: true };
        case "ready":
            return { ...base, text: { key: "qo.updates.ready", values: { version: inputs.version ?? "" } }, action: "restart" };
        case "installing":
            return { ...base, text: { key: "qo.updates.restarting" } };
        case "failed":
            return { ...base, text: { key: inputs.failureKey }, action: "retry" };
    }
    if (inputs.statusFetching) return { ...base, text: { key: "qo.updates.checking" }, progress: true };
    if (inputs.statusFailed) {
        return { ...base, text: { key: "qo.updates.checkFailed" }, detail: when("qo.updates.lastChecked") ?? { key: "qo.updates.neverChecked" } };
    }
    if (!inputs.status) return { ...base, text: { key: "qo.updates.checking" } };
    if (inputs.required || inputs.status.updateAvailable) {
        return { ...base, text: { key: "qo.updates.available", values: { version: inputs.status.latestVersion ?? "" } }, detail: when("qo.updates.checkedAt") };
    }
    return { ...base, text: { key: "qo.updates.upToDate" }, detail: when("qo.updates.checkedAt") };
}
