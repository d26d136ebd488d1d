// The demo client's applications, attachments, files and update service, kept in memory for the page's lifetime.
import type { AppTestResult, HelperApp, LocalAttachment, UpdatePhase, UpdaterInfo } from "@/bindings/commands";

import type { ClientGroups } from "./client-groups";
import type { DemoUpdateScenario } from "./client";
import { QuorvelApiError } from "./errors";
import type { AppStatus } from "./schemas";

export const FILES_UNAVAILABLE = "Files are not available in demo mode";
export const NO_PREVIEW = "No preview in demo mode";
export const UPDATE_REQUIRED_MESSAGE = "Update Quorvel to continue.";
export const UPDATE_REQUIRED_CODE = "APP_UPDATE_REQUIRED";

const DEMO_VERSION = "0.1.0";
const NEXT_VERSION = "0.2.0";
const DOWNLOAD_BYTES = 48_000_000;
const DOWNLOAD_STEPS = 6;

function error(kind: QuorvelApiError["kind"], message: string, status: number | null = null, code: string | null = null) {
    return new QuorvelApiError({ kind, message, status, code, details: [] });
}

const filesUnavailable = () => error("executor", FILES_UNAVAILABLE);

export type DemoGroups = ClientGroups & {
    setUpdateScenario(scenario: DemoUpdateScenario): void;
    /** Throws the refusal of an outdated version while the scenario asks for it; API requests call it first. */
    checkVersionAccepted(): void;
};

function sampleApps(): HelperApp[] {
    const install = (version: string, location: string) => ({ version, executable: `${location}/bin/run`, location, source: "standard" });
    return [
        {
            id: "sculptor",
            name: "Sculptor",
            vendor: "Demo Works",
            installs: [install("4.2", "/opt/sculptor-4.2")],
            chosen: null,
            searched: ["/opt", "~/Applications"],
            enabled: true,
        },
        {
            id: "modeler",
            name: "Modeler",
            vendor: "Example Studio",
            installs: [],
            chosen: null,
            searched: ["/opt", "~/Applications"],
            enabled: true,
        },
    ];
}

const EXTENSION_KINDS: Record<string, string> = {
    png: "image",
    jpg: "image",
    jpeg: "image",
    webp: "image",
    mp4: "video",
    wav: "audio",
    mp3: "audio",
    pdf: "document",
    txt: "document",
    glb: "model",
    obj: "model",
};

export function createDemoGroups(options: { stepMs?: number; now?: () => number } = {}): DemoGroups {
    const stepMs = options.stepMs ?? 400;
    const now = options.now ?? Date.now;
    const apps = sampleApps();
    const attachments = new Map<string, LocalAttachment[]>();
    let nextAttachment = 1;
    let scenario: DemoUpdateScenario = "current";
    let version = DEMO_VERSION;
    let phase: UpdatePhase = { phase: "idle" };
    const phaseListeners = new Set<(phase: UpdatePhase) => void>();
    const timers = new Set<ReturnType<typeof setTimeout>>();

    const later = (step: () => void, delay = stepMs) => {
        const timer = setTimeout(() => {
            timers.delete(timer);
            step();
        }, delay);
        timers.add(timer);
    };
    const setPhase = (next: UpdatePhase) => {
        phase = next;
        for (const listener of phaseListeners) listener(next);
    };
    const findApp = (id: string) => {
        const app = apps.find((a) => a.id === id);
        if (!app) throw error("validation", "Unknown application.");
        return app;
    };
    const status = (): AppStatus => {
        const offered = scenario !== "current";
        return {
            latestVersion: offered ? NEXT_VERSION : version,
            minimumVersion: scenario === "required" ? NEXT_VERSION : null,
            updateAvailable: offered,
            updateRequired: scenario === "required",
            reason: scenario === "required" ? "minimum_version" : null,
            notes: offered ? "Faster previews and steadier connections." : null,
            releasedAt: offered ? "2026-12-10T09:00:00Z" : null,
            downloadPage: null,
        };
    };
    const download = () => {
        const target = NEXT_VERSION;
        setPhase({ phase: "checking" });
        if (scenario === "current") {
            later(() => setPhase({ phase: "failed", step: "download", reason: "unavailable" }));
            return;
        }
        for (let step = 0; step <= DOWNLOAD_STEPS; step += 1) {
            later(() => setPhase({ phase: "downloading", version: target, downloaded: (DOWNLOAD_BYTES * step) / DOWNLOAD_STEPS, total: DOWNLOAD_BYTES }), stepMs * (step + 1));
        }
        later(() => setPhase({ phase: "ready", version: target }), stepMs * (DOWNLOAD_STEPS + 2));
    };

    return {
        setUpdateScenario: (next) => {
            scenario = next;
        },
        checkVersionAccepted: () => {
            if (scenario === "required") throw error("http", UPDATE_REQUIRED_MESSAGE, 426, UPDATE_REQUIRED_CODE);
        },
        apps: {
            list: async () => ({ apps: apps.map((a) => ({ ...a, installs: [...a.installs] })), origin: "helper" }),
            locate: async (id) => {
                findApp(id);
                return { ok: false, id, install: null, reason: "not_found" };
            },
            choose: async (id, executable) => {
                findApp(id).chosen = executable;
            },
            setEnabled: async (id, enabled) => {
                findApp(id).enabled = enabled;
            },
            test: (id, onStage) => {
                const app = findApp(id);
                const started = now();
                return new Promise<AppTestResult>((resolve) => {
                    const stages = ["starting_app", "building_scene", "saving", "checking"];
                    stages.forEach((stage, index) => later(() => onStage(stage), stepMs * (index + 1)));
                    later(() => {
                        const installed = app.installs[0];
                        resolve({
                            ok: installed !== undefined,
                            id,
                            version: installed?.version ?? null,
                            seconds: installed ? Math.max(1, (now() - started) / 1000) : null,
                            preview: null,
                            reason: installed ? null : "not_found",
                        });
                    }, stepMs * (stages.length + 1));
                });
            },
            cancelTest: async () => {},
            icon: async () => null,
            reveal: async () => {
                throw filesUnavailable();
            },
            helper: async () => ({ version: "demo", commit: null, catalog_digest: null, commands: ["apps", "apps.check", "apps.test"] }),
            openLogFolder: async () => {
                throw filesUnavailable();
            },
        },
        attachments: {
            available: true,
            pick: async () => {
                throw filesUnavailable();
            },
            importDrop: async () => {
                throw filesUnavailable();
            },
            pasteClipboard: async () => {
                throw filesUnavailable();
            },
            // Bytes the page already holds (a pasted or dropped browser file) are kept in memory.
            importBytes: async (_workspaceId, sessionId, name, bytes) => {
                const extension = name.includes(".") ? (name.split(".").pop() ?? "").toLowerCase() : "";
                const attachment: LocalAttachment = {
                    id: `demo-attachment-${nextAttachment++}`,
                    session_id: sessionId,
                    name,
                    extension,
                    kind: EXTENSION_KINDS[extension] ?? "native",
                    media_type: "application/octet-stream",
                    bytes: bytes.byteLength,
                    sha256: "",
                    copied: true,
                    state: "ready",
                    has_thumbnail: false,
                    created_ms: now(),
                };
                attachments.set(sessionId, [...(attachments.get(sessionId) ?? []), attachment]);
                return { ...attachment };
            },
            list: async (_workspaceId, sessionId) => (attachments.get(sessionId) ?? []).map((a) => ({ ...a })),
            remove: async (_workspaceId, id) => {
                for (const [sessionId, list] of attachments) attachments.set(sessionId, list.filter((a) => a.id !== id));
            },
            open: async () => {
                throw filesUnavailable();
            },
            prepare: async (_workspaceId, id) => ({ id, status: "ready", message: null, meta: {} }),
            thumbnail: async () => {
                throw error("not_found", NO_PREVIEW);
            },
            cancel: async () => {},
            onDropped: () => () => {},
            onDragging: () => () => {},
            onClipboardOffers: () => () => {},
        },
        files: {
            info: async () => {
                throw filesUnavailable();
            },
            open: async () => {
                throw filesUnavailable();
            },
            reveal: async () => {
                throw filesUnavailable();
            },
            read: async () => {
                throw filesUnavailable();
            },
            openWeb: async (url) => {
                window.open(url, "_blank", "noopener,noreferrer");
            },
        },
        updates: {
            info: async (): Promise<UpdaterInfo> => ({ enabled: true, version, platform: "linux-x86_64" }),
            status: async () => status(),
            phase: async () => phase,
            download: async () => {
                // Like the native side: nothing while a download is under way or done.
                if (phase.phase === "idle" || phase.phase === "failed") download();
            },
            install: async () => {
                if (phase.phase !== "ready") throw error("validation", "No update has been downloaded.");
                const installed = phase.version;
                setPhase({ phase: "installing", version: installed });
                // A page cannot restart itself into a new build: the simulation carries on as the new version.
                await new Promise<void>((resolve) => later(resolve));
                version = installed;
                scenario = "current";
                setPhase({ phase: "idle" });
            },
            onPhase: (callback) => {
                phaseListeners.add(callback);
                return () => phaseListeners.delete(callback);
            },
            quit: async () => {},
        },
    };
}

// The demo calls that stand for web API requests; each is refused while the update scenario refuses this version.
const API_REQUESTS = [
    "listSessions",
    "createSession",
    "renameSession",
    "deleteSession",
    "getTimeline",
    "sendMessage",
    "agentModels",
    "cancelRun",
    "billingSummary",
    "setExtraUsage",
    "listDevices",
] as const;

export function refusingOutdatedVersion<C extends object>(client: C, check: () => void): C {
    const guarded = { ...client } as Record<string, unknown>;
    for (const name of API_REQUESTS) {
        const method = guarded[name];
        if (typeof method !== "function") continue;
        guarded[name] = async (...args: unknown[]) => {
            check();
            return (method as (...a: unknown[]) => unknown).apply(client, args);
        };
    }
    return guarded as C;
}
