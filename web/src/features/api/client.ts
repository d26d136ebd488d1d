// The one object through which screens reach the native side and the web API.
import {
    commands as generatedCommands,
    type ApprovalPolicy,
    type AssetLibraries,
    type ExecutorSnapshot,
    type JsonValue,
    type LocalDevice,
    type LogLine,
    type SetupSeen,
    type SetupStatus,
    type Workspace,
    type WorkspaceList,
} from "@/bindings/commands";
import { artifactReadBytes } from "@/bindings/preview-bytes";
import { listen } from "@/bindings/shell";
import { liveRunMethods, RunStreams, type RunClientMethods, type RunStreamOptions } from "@/features/runs/run-streams";

import { createLiveGroups, type AppsGroup, type AttachmentsGroup, type FilesGroup, type UpdatesGroup } from "./client-groups";
import { QuorvelApiError } from "./errors";
import { SESSION_LIST_PATH } from "./early-requests";
import { subscription, unwrap, type Commands, type ListenFn } from "./native-calls";
import { answers, type Account, type AgentModels, type BillingSummary, type Device, type Session } from "./schemas";
import { codePointLength, takeCodePoints } from "./text";

// The commands a client is built over (tests hand in their own).
export type { Commands } from "./native-calls";

export type Connection = { apiUrl: string; portalUrl: string; development: boolean };
export type NewSession = { title: string; deviceId: string | null; workspaceId?: string | null };

export const SESSION_EXPIRED_EVENT = "quorvel://session-expired";
export const EXECUTOR_STATUS_EVENT = "quorvel://executor-status";
export const TITLE_LIMIT = 120;
export const UNTITLED_SESSION = "Untitled session";

export type QuorvelClient = RunClientMethods & {
    mode: "live" | "demo";
    connection(): Promise<Connection>;
    restoreSession(): Promise<Account | null>;
    signIn(email: string, password: string): Promise<Account>;
    register(email: string, password: string): Promise<{ registrationId: string }>;
    verifyEmail(registrationId: string, code: string): Promise<void>;
    resendVerification(registrationId: string): Promise<void>;
    signOut(): Promise<void>;
    onSessionExpired(callback: () => void): () => void;
    listSessions(): Promise<Session[]>;
    createSession(input: NewSession): Promise<Session>;
    renameSession(id: string, title: string): Promise<Session>;
    deleteSession(id: string): Promise<void>;
    agentModels(): Promise<AgentModels>;
    billingSummary(): Promise<BillingSummary | null>;
    setExtraUsage(enabled: boolean): Promise<BillingSummary>;
    listDevices(): Promise<Device[]>;
    executor: {
        available: boolean;
        status(): Promise<ExecutorSnapshot>;
        logs(): Promise<LogLine[]>;
        start(deviceName: string): Promise<ExecutorSnapshot>;
        stop(): Promise<ExecutorSnapshot>;
        listWorkspaces(): Promise<WorkspaceList>;
        pickWorkspace(): Promise<Workspace | null>;
        createWorkspace(name: string): Promise<Workspace>;
        selectWorkspace(id: string): Promise<Workspace>;
        removeWorkspace(id: string): Promise<void>;
        setApprovalPolicy(id: string, policy: ApprovalPolicy): Promise<Workspace>;
        setScripts(id: string, scripts: boolean): Promise<Workspace>;
        setAssets(id: string, assets: AssetLibraries): Promise<Workspace>;
        resolveApproval(requestId: string, approved: boolean, forSession?: boolean): Promise<void>;
        onStatus(callback: (snapshot: ExecutorSnapshot) => void): () => void;
    };
    setup: {
        status(): Promise<SetupStatus>;
        pickProjectsRoot(): Promise<SetupStatus | null>;
        markSeen(what: SetupSeen): Promise<SetupStatus>;
        setApprovalDefault(policy: ApprovalPolicy): Promise<SetupStatus>;
        registerComputer(name: string): Promise<{ id: string; name: string }>;
    };
    apps: AppsGroup;
    attachments: AttachmentsGroup;
    files: FilesGroup;
    updates: UpdatesGroup;
    /** Preview scenarios of the demo client; the live client has none. */
    demo?: DemoScenarios;
};

export type DemoUpdateScenario = "current" | "available" | "required";
export type DemoScenarios = { setUpdateScenario(scenario: DemoUpdateScenario): void };

/** The title a new session is created with: trimmed, then cut to 120 characters (the cut may end in a space), never empty. */
export function newSessionTitle(title: string): string {
    const trimmed = title.trim();
    return trimmed === "" ? UNTITLED_SESSION : takeCodePoints(trimmed, TITLE_LIMIT);
}

/** A rename's title, or null when it must be refused. */
export function renameTitle(title: string): string | null {
    const trimmed = title.trim();
    const length = codePointLength(trimmed);
    return length >= 1 && length <= TITLE_LIMIT ? trimmed : null;
}

export function createLiveClient(
    commands: Commands = generatedCommands,
    listenTo: ListenFn = listen,
    runOptions: RunStreamOptions = {},
): QuorvelClient {
    const api = (method: string, path: string, body: JsonValue | null = null) => unwrap(commands.apiRequest(method, path, body));
    const id = (value: string) => encodeURIComponent(value);
    const runs = new RunStreams(commands, api, runOptions);

    const client: QuorvelClient = {
        mode: "live",
        async connection() {
            const info = await commands.connectionInfo();
            return { apiUrl: info.api_url, portalUrl: info.portal_url, development: info.development };
        },
        async restoreSession() {
            const account = await unwrap(commands.authRestore());
            return account === null ? null : answers.account(account);
        },
        async signIn(email, password) {
            return answers.account(await unwrap(commands.authLogin(email, password)));
        },
        async register(email, password) {
            return { registrationId: await unwrap(commands.authRegister(email, password)) };
        },
        async verifyEmail(registrationId, code) {
            await unwrap(commands.authVerifyEmail(registrationId, code));
        },
        async resendVerification(registrationId) {
            await unwrap(commands.authResendVerification(registrationId));
        },
        async signOut() {
            runs.stopAll();
            await unwrap(commands.authLogout());
        },
        onSessionExpired(callback) {
            return subscription(
                listenTo(SESSION_EXPIRED_EVENT, () => {
                    runs.stopAll();
                    callback();
                }),
            );
        },
        async listSessions() {
            return answers.sessionList(await api("GET", SESSION_LIST_PATH));
        },
        async createSession(input) {
            const body = {
                title: newSessionTitle(input.title),
                device_id: input.deviceId,
                workspace_id: input.workspaceId ?? null,
            };
            return answers.session(await api("POST", "/v1/sessions", body));
        },
        async renameSession(sessionId, title) {
            const checked = renameTitle(title);
            if (checked === null) {
                throw new QuorvelApiError({
                    kind: "validation",
                    message: `A session title must have 1 to ${TITLE_LIMIT} characters.`,
                    status: null,
                    code: null,
                    details: [],
                });
            }
            return answers.session(await api("PATCH", `/v1/sessions/${id(sessionId)}`, { title: checked }));
        },
        async deleteSession(sessionId) {
            await api("DELETE", `/v1/sessions/${id(sessionId)}`);
            runs.stopSession(sessionId);
        },
        async agentModels() {
            return answers.agentModels(await api("GET", "/v1/agent/models"));
        },
        async billingSummary() {
            try {
                return answers.billingSummary(await api("GET", "/v1/billing/summary"));
            } catch (error) {
                // An account without billing answers 404.
                if (error instanceof QuorvelApiError && error.status === 404) return null;
                throw error;
            }
        },
        async setExtraUsage(enabled) {
            return answers.billingSummary(await api("POST", "/v1/billing/extra-usage", { enabled }));
        },
        async listDevices() {
            return answers.deviceList(await api("GET", "/v1/devices?limit=100"));
        },
        executor: {
            available: true,
            status: () => commands.executorStatus(),
            logs: () => commands.executorLogs(),
            start: (deviceName) => unwrap(commands.executorStart(deviceName)),
            stop: () => unwrap(commands.executorStop()),
            listWorkspaces: () => unwrap(commands.workspaceList()),
            pickWorkspace: () => unwrap(commands.workspacePick()),
            createWorkspace: (name) => unwrap(commands.workspaceCreate(name)),
            selectWorkspace: (workspaceId) => unwrap(commands.workspaceSelect(workspaceId)),
            removeWorkspace: async (workspaceId) => {
                await unwrap(commands.workspaceRemove(workspaceId));
            },
            setApprovalPolicy: (workspaceId, policy) => unwrap(commands.workspaceSetPolicy(workspaceId, policy)),
            setScripts: (workspaceId, scripts) => unwrap(commands.workspaceSetScripts(workspaceId, scripts)),
            setAssets: (workspaceId, assets) => unwrap(commands.workspaceSetAssets(workspaceId, assets)),
            resolveApproval: async (requestId, approved, forSession = false) => {
                await unwrap(commands.executorResolveApproval(requestId, approved, forSession));
                if (approved) runs.approved(requestId);
            },
            onStatus: (callback) =>
                subscription(listenTo<ExecutorSnapshot>(EXECUTOR_STATUS_EVENT, (event) => callback(event.payload))),
        },
        setup: {
            status: () => unwrap(commands.setupStatus()),
            pickProjectsRoot: () => unwrap(commands.setupPickProjectsRoot()),
            markSeen: (what) => unwrap(commands.setupMarkSeen(what)),
            setApprovalDefault: (policy) => unwrap(commands.setupSetApprovalDefault(policy)),
            registerComputer: async (name) => {
                const device: LocalDevice = await unwrap(commands.deviceEnsure(name));
                return { id: device.id, name: device.name };
            },
        },
        // The real commands ask for a preview's bytes as bytes; injected ones (tests) answer base64 as before.
        ...createLiveGroups(commands, listenTo, undefined, commands === generatedCommands ? artifactReadBytes : undefined),
        ...liveRunMethods(runs, commands),
    };
    return client;
}
