// What the screens show for each supported application: derived from the applications report and its last test.
import type { AppInstall, AppsReport, ExecutorSnapshot, HelperApp } from "@/bindings/commands";

import type { HelperInfo } from "@/features/api/client-groups";

import type { AppTestRecord } from "./apps-store";

export type SupportedApp = { id: string; name: string; vendor: string };

const ALL_APPS: SupportedApp[] = [
    { id: "maya", name: "Maya", vendor: "Autodesk" },
    { id: "blender", name: "Blender", vendor: "Blender Foundation" },
    { id: "houdini", name: "Houdini", vendor: "SideFX" },
    { id: "nuke", name: "Nuke", vendor: "Foundry" },
    { id: "unreal", name: "Unreal Engine", vendor: "Epic Games" },
];

/** The applications this system supports, in their order; Unreal Engine is not offered on Apple systems. */
export function supportedApps(platform: string): SupportedApp[] {
    return platform === "macos" ? ALL_APPS.filter((app) => app.id !== "unreal") : ALL_APPS;
}

export type AppProblem = "location_missing" | "too_old" | "did_not_start" | "no_licence" | "timed_out" | "test_failed";
/** `unavailable`: the scan failed and left no report, so nothing is known of the application. */
export type AppState = "looking" | "off" | "problem" | "ready" | "not_found" | "unavailable";

export type AppEntry = {
    id: string;
    name: string;
    vendor: string;
    app: HelperApp | null;
    installs: AppInstall[];
    inUse: AppInstall | null;
    state: AppState;
    problem: AppProblem | null;
    /** The path shown under the application, or null. */
    location: string | null;
    /** The name, a blank and the in-use version when known. */
    label: string;
};

const TEST_PROBLEMS: Record<string, AppProblem | null> = {
    app_did_not_start: "did_not_start",
    no_licence: "no_licence",
    timed_out: "timed_out",
    cancelled: null,
    unsupported: null,
    not_found: null,
};

function testProblem(test: AppTestRecord | undefined): AppProblem | null {
    if (test?.status !== "failed" || !test.result) return null;
    const reason = test.result.reason ?? "failed";
    return Object.hasOwn(TEST_PROBLEMS, reason) ? TEST_PROBLEMS[reason] : "test_failed";
}

/** On Apple systems a located program inside a bundle is shown as the bundle. */
function shownChosenPath(path: string, platform: string): string {
    if (platform !== "macos") return path;
    const parts = path.split("/");
    const bundle = parts.findIndex((part) => part.endsWith(".app"));
    return bundle < 0 ? path : parts.slice(0, bundle + 1).join("/");
}

export function appEntry(app: HelperApp, test: AppTestRecord | undefined, platform: string): AppEntry {
    const chosen = app.chosen ?? null;
    const inUse = chosen !== null ? (app.installs.find((install) => install.executable === chosen) ?? null) : (app.installs[0] ?? null);
    let problem: AppProblem | null = null;
    if (chosen !== null && inUse === null) problem = "location_missing";
    else if (inUse !== null && !inUse.supported) problem = "too_old";
    else problem = testProblem(test);
    let state: AppState;
    if (!app.enabled) state = "off";
    else if (problem !== null) state = "problem";
    else state = inUse !== null ? "ready" : "not_found";
    if (state !== "problem") problem = null;

    let location: string | null = null;
    if (problem === "location_missing" && chosen !== null) location = shownChosenPath(chosen, platform);
    else if (inUse !== null && (problem === "too_old" || inUse.source === "chosen")) location = inUse.location;

    const version = inUse?.version ?? null;
    return {
        id: app.id,
        name: app.name,
        vendor: app.vendor,
        app,
        installs: app.installs,
        inUse,
        state,
        problem,
        location,
        label: version ? `${app.name} ${version}` : app.name,
    };
}

function lookingEntry(app: SupportedApp): AppEntry {
    return { ...app, app: null, installs: [], inUse: null, state: "looking", problem: null, location: null, label: app.name };
}

function unavailableEntry(app: SupportedApp): AppEntry {
    return { ...lookingEntry(app), state: "unavailable" };
}

/**
 * One entry per application: all of this system's applications as looking while there is no usable report.
 * A scan that failed without any report ends the looking: a missing or refused helper never answers later.
 */
export function appEntries(
    report: AppsReport | null | undefined,
    tests: Record<string, AppTestRecord>,
    platform: string,
    scanFailed = false,
): AppEntry[] {
    if (!report && scanFailed) return supportedApps(platform).map(unavailableEntry);
    if (!report || report.origin === "catalog_pending") return supportedApps(platform).map(lookingEntry);
    return report.apps.map((app) => appEntry(app, tests[app.id], platform));
}

export function readyEntries(entries: readonly AppEntry[]): AppEntry[] {
    return entries.filter((entry) => entry.state === "ready");
}

/** Every searched place once, in the order first met. */
export function searchedPlaces(report: AppsReport | null | undefined): string[] {
    const places: string[] = [];
    for (const app of report?.apps ?? []) {
        for (const place of app.searched) if (!places.includes(place)) places.push(place);
    }
    return places;
}

const REFUSALS = ["not_found", "not_this_app", "unsupported_version", "unreadable"];

/** The text key suffix of a refused locate. */
export function refusalReason(reason: string | null | undefined): string {
    return reason && REFUSALS.includes(reason) ? reason : "general";
}

/** Whole seconds of a passed test, at least 1. */
export function shownSeconds(seconds: number | null | undefined): number {
    return Math.max(1, Math.round(seconds ?? 0));
}

export type DiagnosticsInput = {
    appVersion: string | null;
    apiUrl: string | null;
    build: HelperInfo | null | undefined;
    status: ExecutorSnapshot | null | undefined;
    entries: readonly AppEntry[];
};

/** The text "Copy details" puts on the clipboard. */
export function diagnosticsText({ appVersion, apiUrl, build, status, entries }: DiagnosticsInput): string {
    const lines: string[] = [];
    lines.push(`Quorvel ${appVersion ?? "?"}`);
    lines.push(`API: ${apiUrl ?? "?"}`);
    const digest = build?.catalog_digest ?? status?.catalog_digest ?? "?";
    const commandList = build?.commands ? build.commands.join(",") : "?";
    lines.push(`Helper: ${build?.version ?? "?"} ${build?.commit ?? ""} catalog ${digest} commands ${commandList}`.trim());
    lines.push(`State: ${status?.state ?? "unknown"} (restarts ${status?.restarts ?? 0})`);
    const runtime = status?.runtime ? `${status.runtime.kind} ${status.runtime.location}` : "-";
    lines.push(`Device: ${status?.device_id ?? "-"}`);
    lines.push(`Workspace: ${status?.workspace_id ?? "-"}`);
    lines.push(`Runtime: ${runtime}`);
    lines.push(`Operations: ${status?.advertised_operations ?? 0} advertised of ${status?.declared_operations ?? 0} declared`);
    for (const app of status?.applications ?? []) {
        lines.push(`  ${app.name}: ${app.status} ${app.version ?? ""} ${app.available}/${app.declared}`);
    }
    for (const entry of entries) {
        let line = `App ${entry.id}: ${entry.state}`;
        if (entry.problem) line += ` (${entry.problem})`;
        line += ` ${entry.label}`;
        if (entry.inUse) line += ` ${entry.inUse.executable}`;
        lines.push(line.trimEnd());
    }
    if (status?.last_error) lines.push(`Last error: ${status.last_error.code} ${status.last_error.message}`);
    if (status?.last_disconnect) lines.push(`Last disconnect: ${status.last_disconnect}`);
    return lines.join("\n");
}

/** The account's computers for "Your computers": this computer (the helper's device) first, the rest in their order. */
export function computersList<D extends { id: string }>(devices: readonly D[], thisDeviceId: string | null | undefined): D[] {
    const own = devices.filter((device) => device.id === thisDeviceId);
    return [...own, ...devices.filter((device) => device.id !== thisDeviceId)];
}
