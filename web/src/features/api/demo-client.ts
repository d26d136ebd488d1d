// The client of a plain browser: the same methods over sample data kept for the page's lifetime.
import type { ExecutorSnapshot, SetupStatus, Workspace, WorkspaceList } from "@/bindings/commands";
import { createDemoRuns, type DemoRunOptions } from "@/features/runs/demo-runs";

import type { QuorvelClient } from "./client";
import { newSessionTitle, renameTitle, TITLE_LIMIT } from "./client";
import { createDemoGroups, refusingOutdatedVersion } from "./demo-groups";
import { QuorvelApiError } from "./errors";
import { displayNameOf, type Account, type BillingSummary, type Device, type Session } from "./schemas";

function demoError(kind: QuorvelApiError["kind"], message: string, status: number | null = null): QuorvelApiError {
    return new QuorvelApiError({ kind, message, status, code: null, details: [] });
}

export function createDemoClient(platformName = "linux", runOptions: DemoRunOptions = {}): QuorvelClient {
    const now = () => new Date().toISOString();
    const email = "artist@example.com";
    const account: Account = { id: "demo-account", email, role: "user", displayName: displayNameOf(email) };
    let signedIn = true;
    let nextId = 1;
    const sessions: Session[] = [
        {
            id: "demo-session-1",
            title: "Rocky cliff with moss",
            deviceId: "demo-device",
            workspaceId: "demo-workspace",
            application: null,
            createdAt: "2026-12-01T09:00:00Z",
            updatedAt: "2026-12-01T09:00:00Z",
        },
    ];
    const devices: Device[] = [
        {
            id: "demo-device",
            name: platformName === "macos" ? "Studio Mac" : "Studio workstation",
            createdAt: "2026-11-20T08:00:00Z",
            workspaceId: "demo-workspace",
            status: "online",
        },
    ];
    const workspace: Workspace = {
        id: "demo-workspace",
        name: "Demo project",
        path: "/home/artist/Quorvel/Demo project",
        user_id: account.id,
        last_used_at: Date.parse("2026-12-01T09:00:00Z"),
        approval_policy: "ask",
        available: true,
    };
    const workspaces: WorkspaceList = { workspaces: [workspace], active_id: workspace.id, application_paths: {} };
    let setup: SetupStatus = {
        setup_seen: false,
        notice_seen: false,
        projects_root: "/home/artist/Quorvel",
        approval_policy: "ask",
    };
    let billing: BillingSummary = {
        enforced: true,
        canRun: true,
        blockedReason: null,
        consentRequired: false,
        plan: { key: "studio", name: "Studio", status: "active", source: "subscription", renewsAt: "2027-01-01T00:00:00Z", cancelAt: null },
        usage: {
            session: { limited: true, usedPercent: 12, state: "idle", resetsAt: null },
            week: { limited: true, usedPercent: 34, state: "running", resetsAt: "2026-12-21T00:00:00Z" },
        },
        extraUsage: { enabled: false, balance: "0.00", expiresAt: null },
        starterAvailable: false,
        unlimited: false,
        hasSubscription: true,
    };
    // The simulated helper connects as soon as it is started, so sessions can be created on "this computer".
    let helperState: ExecutorSnapshot["state"] = "stopped";
    const snapshot = (): ExecutorSnapshot =>
        ({
            state: helperState,
            workspace_id: workspace.id,
            device_id: "demo-device",
            runtime: null,
            catalog_digest: null,
            declared_operations: 0,
            advertised_operations: 0,
            applications: [],
            connected_applications: [],
            last_error: null,
            last_disconnect: null,
            pending_approvals: [],
            recent_requests: [],
            restarts: 0,
            started_at_ms: null,
            connected_at_ms: null,
        }) as ExecutorSnapshot;
    const findSession = (id: string) => {
        const session = sessions.find((s) => s.id === id);
        if (!session) throw demoError("not_found", "Session not found", 404);
        return session;
    };
    const expiredListeners = new Set<() => void>();
    const { setUpdateScenario, checkVersionAccepted, ...groups } = createDemoGroups();
    const runs = createDemoRuns((id) => void findSession(id), runOptions);

    return refusingOutdatedVersion<QuorvelClient>({
        mode: "demo",
        connection: async () => ({ apiUrl: "https://api.example.invalid", portalUrl: "https://portal.example.invalid", development: false }),
        restoreSession: async () => (signedIn ? account : null),
        signIn: async (address) => {
            signedIn = true;
            const trimmed = address.trim() || email;
            return { ...account, email: trimmed, displayName: displayNameOf(trimmed) };
        },
        register: async () => ({ registrationId: `demo-registration-${nextId++}` }),
        verifyEmail: async () => {},
        resendVerification: async () => {},
        signOut: async () => {
            runs.stopAll();
            signedIn = false;
        },
        onSessionExpired: (callback) => {
            expiredListeners.add(callback);
            return () => expiredListeners.delete(callback);
        },
        listSessions: async () => sessions.map((s) => ({ ...s })),
        createSession: async (input) => {
            const at = now();
            const session: Session = {
                id: `demo-session-${++nextId}`,
                title: newSessionTitle(input.title),
                deviceId: input.deviceId,
                workspaceId: input.workspaceId ?? workspace.id,
                application: null,
                createdAt: at,
                updatedAt: at,
            };
            sessions.unshift(session);
            return { ...session };
        },
        renameSession: async (id, title) => {
            const checked = renameTitle(title);
            if (checked === null) throw demoError("validation", `A session title must have 1 to ${TITLE_LIMIT} characters.`);
            const session = findSession(id);
            session.title = checked;
            return { ...session };
        },
        deleteSession: async (id) => {
            const index = sessions.findIndex((s) => s.id === id);
            if (index >= 0) sessions.splice(index, 1);
            runs.stopSession(id);
        },
        agentModels: async () => ({
            models: ["demo-large", "demo-fast"],
            defaultModel: "demo-large",
            reasoningLevels: ["low", "medium", "high"],
            defaultReasoning: "medium",
            details: [
                { id: "demo-large", label: "Demo Large", maker: "Demo", reasoning: true, inputs: ["text", "image"] },
                { id: "demo-fast", label: "Demo Fast", maker: "Demo", reasoning: false, inputs: ["text"] },
            ],
        }),
        billingSummary: async () => billing,
        setExtraUsage: async (enabled) => {
            billing = { ...billing, extraUsage: { ...billing.extraUsage, enabled } };
            return billing;
        },
        listDevices: async () => devices.map((d) => ({ ...d })),
        executor: {
            available: true,
            status: async () => snapshot(),
            logs: async () => [],
            start: async () => {
                helperState = "connected";
                return snapshot();
            },
            stop: async () => {
                helperState = "stopped";
                return snapshot();
            },
            listWorkspaces: async () => workspaces,
            pickWorkspace: async () => null,
            createWorkspace: async () => workspace,
            selectWorkspace: async () => workspace,
            removeWorkspace: async () => {},
            setApprovalPolicy: async () => workspace,
            setScripts: async () => workspace,
            setAssets: async () => workspace,
            resolveApproval: async (requestId, approved) => runs.resolveApproval(requestId, approved),
            onStatus: () => () => {},
        },
        setup: {
            status: async () => setup,
            pickProjectsRoot: async () => null,
            markSeen: async (what) => {
                setup = what === "setup" ? { ...setup, setup_seen: true } : { ...setup, notice_seen: true };
                return setup;
            },
            setApprovalDefault: async (policy) => {
                setup = { ...setup, approval_policy: policy };
                return setup;
            },
            registerComputer: async (name) => ({ id: "demo-device", name }),
        },
        ...groups,
        getTimeline: runs.getTimeline,
        sendMessage: runs.sendMessage,
        cancelRun: runs.cancelRun,
        library: runs.library,
        subscribe: runs.subscribe,
        releaseTimeline: runs.releaseTimeline,
        demo: { setUpdateScenario },
    }, checkVersionAccepted);
}
