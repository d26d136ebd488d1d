import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ExecutorSnapshot, ExecutorState, Workspace } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import { configureClient } from "@/features/api/holder";
import type { Device, Session } from "@/features/api/schemas";
import { currentWhere, folderChoices, whereChoices, whereKey } from "@/features/sessions/new-session";
import { NewSessionDialog } from "@/features/sessions/new-session-dialog";
import { createSessionAt, type CreateDeps, type SessionTarget } from "@/features/sessions/session-queries";
import { waitForHelper, type HelperExecutor } from "@/features/sessions/wait-for-helper";
import { i18n } from "@/i18n";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const device = (id: string, name: string, online: boolean): Device => ({
    id,
    name,
    createdAt: "2026-01-01T00:00:00Z",
    workspaceId: online ? "w" : null,
    status: online ? "online" : "offline",
});
const snapshot = (state: ExecutorState, workspaceId: string | null, extra: Partial<ExecutorSnapshot> = {}) =>
    ({ state, workspace_id: workspaceId, device_id: "dev-own", last_error: null, ...extra }) as ExecutorSnapshot;
const folder = (id: string, available: boolean | undefined): Workspace => ({
    id,
    name: `Folder ${id}`,
    path: `/home/a/Quorvel/${id}`,
    user_id: "u",
    last_used_at: 0,
    approval_policy: "ask",
    available,
});

describe("where a session can work", () => {
    const devices = [device("dev-own", "This box", true), device("dev-b", "Render node", true), device("dev-c", "Laptop", false), device("dev-d", "Studio", true)];
    const label = (c: ReturnType<typeof whereChoices>[number]) => (c.kind === "device" ? c.name : c.kind);

    it.each([
        ["with a helper: this computer first, own and offline devices left out", true, devices, ["local", "Render node", "Studio", "none"]],
        ["without a helper", false, devices, ["dev-own", "Render node", "Studio", "none"].map((n) => (n === "dev-own" ? "This box" : n))],
        ["no devices answered yet", true, undefined, ["local", "none"]],
    ])("%s", (_, hasHelper, list, expected) => {
        // Without a helper this computer's device id is unknown, so its device is listed by name.
        const helper = hasHelper ? snapshot("stopped", null) : null;
        expect(whereChoices(hasHelper as boolean, list as Device[] | undefined, helper).map(label)).toEqual(expected);
    });

    it.each([
        ["nothing chosen: this computer", true, null, "local"],
        ["nothing chosen and no helper: no apps, not the first device", false, null, "none"],
        ["a device still online", true, "device:dev-b", "device:dev-b"],
        ["a device that went offline falls back", true, "device:dev-c", "local"],
    ])("%s", (_, hasHelper, chosen, expected) => {
        const choices = whereChoices(hasHelper as boolean, devices, snapshot("stopped", null));
        expect(whereKey(currentWhere(choices, chosen as string | null))).toBe(expected);
    });

    it("offers only the folders still on disk, plus a picked one the list does not hold yet", () => {
        const list = [folder("a", true), folder("b", false), folder("c", undefined)];
        expect(folderChoices(list, null).map((w) => w.id)).toEqual(["a"]);
        expect(folderChoices(list, folder("p", true)).map((w) => w.id)).toEqual(["a", "p"]);
        expect(folderChoices(list, folder("a", true)).map((w) => w.id)).toEqual(["a"]);
    });
});

type FakeExecutor = HelperExecutor & { emit(s: ExecutorSnapshot): void; listeners: Set<(s: ExecutorSnapshot) => void> };
function fakeExecutor(initial: ExecutorSnapshot, startAnswer: (workspaceId: string) => ExecutorSnapshot): FakeExecutor {
    let selected = "";
    const listeners = new Set<(s: ExecutorSnapshot) => void>();
    return {
        listeners,
        emit: (s) => listeners.forEach((l) => l(s)),
        status: vi.fn(async () => initial),
        onStatus: vi.fn((listener) => {
            listeners.add(listener);
            return () => listeners.delete(listener);
        }),
        selectWorkspace: vi.fn(async (id: string) => {
            selected = id;
            return folder(id, true);
        }),
        start: vi.fn(async () => startAnswer(selected)),
    };
}
const translate = (key: string) => `<${key}>`;

describe("waiting for the helper", () => {
    afterEach(() => vi.useRealTimers());

    it("answers at once when already connected for the folder, without starting anything", async () => {
        const executor = fakeExecutor(snapshot("connected", "f1"), () => snapshot("connected", "f1"));
        await expect(waitForHelper(executor, "f1", "box", translate)).resolves.toMatchObject({ workspace_id: "f1" });
        expect(executor.start).not.toHaveBeenCalled();
        expect(executor.onStatus).not.toHaveBeenCalled();
    });

    it("selects, starts with the computer name, ignores other folders and answers the first connected change", async () => {
        const executor = fakeExecutor(snapshot("connected", "other"), (id) => snapshot("connecting", id));
        const waiting = waitForHelper(executor, "f1", "box", translate);
        await vi.waitFor(() => expect(executor.start).toHaveBeenCalledWith("box"));
        expect(executor.selectWorkspace).toHaveBeenCalledWith("f1");
        executor.emit(snapshot("connected", "other"));
        executor.emit(snapshot("connected", "f1", { device_id: "dev-9" }));
        executor.emit(snapshot("error", "f1"));
        await expect(waiting).resolves.toMatchObject({ device_id: "dev-9" });
        expect(executor.listeners.size).toBe(0);
    });

    it.each([
        ["a known issue", { code: "spawn_failed", message: "x" }, "<qo.computer.issue.cant_reach>"],
        ["no error record", null, "<qo.computer.issue.general>"],
    ])("an error change for the folder fails with its issue text: %s", async (_, lastError, message) => {
        const executor = fakeExecutor(snapshot("stopped", null), (id) => snapshot("error", id, { last_error: lastError }));
        const failure = await waitForHelper(executor, "f1", "box", translate).catch((e: unknown) => e);
        expect(failure).toBeInstanceOf(QuorvelApiError);
        expect(failure).toMatchObject({ kind: "executor", message });
    });

    it("times out after 120 s with the connect-timeout text and stops listening", async () => {
        vi.useFakeTimers();
        const executor = fakeExecutor(snapshot("stopped", null), (id) => snapshot("starting", id));
        const failure = waitForHelper(executor, "f1", "box", translate).catch((e: unknown) => e);
        await vi.advanceTimersByTimeAsync(119_999);
        expect(executor.listeners.size).toBe(1);
        await vi.advanceTimersByTimeAsync(1);
        expect(await failure).toMatchObject({ kind: "executor", message: "<qo.computer.connectTimeout>" });
        expect(executor.listeners.size).toBe(0);
        executor.emit(snapshot("connected", "f1")); // too late: nothing happens
    });

    it("a failing start fails the wait with that error", async () => {
        const executor = fakeExecutor(snapshot("stopped", null), () => snapshot("stopped", null));
        const refused = new QuorvelApiError({ kind: "executor", message: "no helper", status: null, code: null, details: [] });
        vi.mocked(executor.start).mockRejectedValueOnce(refused);
        await expect(waitForHelper(executor, "f1", "box", translate)).rejects.toBe(refused);
        expect(executor.listeners.size).toBe(0);
    });
});

describe("creating a session", () => {
    const created: Session = {
        id: "new",
        title: "t",
        deviceId: null,
        workspaceId: "w",
        application: null,
        createdAt: "2026-01-01T00:00:00Z",
        updatedAt: "2026-01-01T00:00:00Z",
    };
    function deps() {
        const executor = fakeExecutor(snapshot("stopped", null), (id) => snapshot("connected", id, { device_id: "dev-own" }));
        const createWorkspace = vi.fn(async (name: string) => folder(`made-${name}`, true));
        const client = { createSession: vi.fn(async () => created), executor: { ...executor, createWorkspace } };
        const foldersChanged = vi.fn();
        const d: CreateDeps = { client: client as unknown as CreateDeps["client"], translate: (k) => i18n.t(k), deviceName: async () => "box", foldersChanged };
        return { d, client, createWorkspace, foldersChanged };
    }

    it.each<[string, string, SessionTarget, unknown, string | null]>([
        ["no apps", "Smoke", { kind: "none" }, { title: "Smoke", deviceId: null }, null],
        ["another device", "Smoke", { kind: "device", deviceId: "dev-b" }, { title: "Smoke", deviceId: "dev-b" }, null],
        ["a registered folder", "Smoke", { kind: "local", folderId: "f1" }, { title: "Smoke", deviceId: "dev-own", workspaceId: "f1" }, null],
        ["a new folder named after the session", "  Smoke  ", { kind: "local", folderId: null }, { title: "  Smoke  ", deviceId: "dev-own", workspaceId: "made-Smoke" }, "Smoke"],
        ["a new folder without a name", "   ", { kind: "local", folderId: null }, { title: "   ", deviceId: "dev-own", workspaceId: "made-Untitled session" }, "Untitled session"],
    ])("%s", async (_, title, target, expected, folderName) => {
        const { d, client, createWorkspace, foldersChanged } = deps();
        await expect(createSessionAt(title, target, d)).resolves.toBe(created);
        expect(client.createSession.mock.calls).toEqual([[expected]]);
        expect(createWorkspace.mock.calls).toEqual(folderName === null ? [] : [[folderName]]);
        expect(foldersChanged).toHaveBeenCalledTimes(target.kind === "local" ? 1 : 0);
        if (target.kind === "local") expect(client.executor.selectWorkspace).toHaveBeenCalledWith(expected && (expected as { workspaceId: string }).workspaceId);
    });
});

describe("new-session dialog", () => {
    let cache: QueryClient;
    const client = {
        mode: "live" as const,
        setup: { status: vi.fn(async () => ({ setup_seen: true, notice_seen: true, approval_policy: "ask", projects_root: "/home/ana/Quorvel" })) },
        listDevices: vi.fn(async () => [device("dev-own", "This box", true), device("dev-b", "Render node", true), device("dev-c", "Laptop", false)]),
        createSession: vi.fn(async (input: { title: string; deviceId: string | null }) => ({
            id: "s-new",
            title: input.title,
            deviceId: input.deviceId,
            workspaceId: "w",
            application: null,
            createdAt: "2026-01-01T00:00:00Z",
            updatedAt: "2026-01-01T00:00:00Z",
        })),
        executor: {
            available: true,
            status: vi.fn(async () => snapshot("stopped", null)),
            onStatus: vi.fn(() => () => {}),
            listWorkspaces: vi.fn(async () => ({ workspaces: [folder("f1", true), folder("f2", false)], active_id: "f1", application_paths: {} })),
            pickWorkspace: vi.fn(async () => folder("picked", true)),
            createWorkspace: vi.fn(async (name: string) => folder(name, true)),
            selectWorkspace: vi.fn(async (id: string) => {
                selected = id;
                return folder(id, true);
            }),
            start: vi.fn(async (): Promise<ExecutorSnapshot> => snapshot("connected", selected)),
        },
    };
    let selected = "";

    beforeEach(async () => {
        await i18n.changeLanguage("en");
        configureClient(() => client as unknown as QuorvelClient);
        useUiStore.getState().setNewSessionOpen(true);
        useWorkspaceStore.setState({ activeSessionId: null });
        client.createSession.mockClear();
        cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        await act(async () => {
            render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(NewSessionDialog))));
        });
        await waitFor(() => expect(screen.getAllByRole("radio")).toHaveLength(3));
    });
    afterEach(cleanup);

    const choiceLabels = () => screen.getAllByRole("radio").map((r) => r.parentElement!.textContent);

    it("offers this computer first and chosen, with its folders; then the other online device; then no apps", async () => {
        expect(choiceLabels()).toEqual(["This computer", "Render node", "No apps: plan and explain only"]);
        expect((screen.getAllByRole("radio")[0] as HTMLInputElement).checked).toBe(true);
        expect(document.activeElement).toBe(screen.getByTestId("new-session-name"));
        const folders = () => within(screen.getByTestId("folder-choice")).getAllByRole("option").map((o) => o.textContent);
        // The folder new projects really go to, once the setup has said it.
        await waitFor(() => expect(folders()).toEqual(["New folder in \u2066/home/ana/Quorvel\u2069", "Folder f1"]));
        expect(screen.getByTestId("folder-hint").textContent).toBe("Quorvel creates a folder named after the session and keeps its files there.");
    });

    it("creates on another device, opens the new session and closes; reopening starts from scratch", async () => {
        fireEvent.change(screen.getByTestId("new-session-name"), { target: { value: "Render test" } });
        fireEvent.click(screen.getAllByRole("radio")[1]);
        expect(screen.getByTestId("where-hint").textContent).toBe("Quorvel works in the apps on Render node.");
        expect(screen.queryByTestId("folder-choice")).toBeNull();
        fireEvent.click(screen.getByTestId("create-session"));
        await waitFor(() => expect(useUiStore.getState().newSessionOpen).toBe(false));
        expect(client.createSession.mock.calls).toEqual([[{ title: "Render test", deviceId: "dev-b" }]]);
        expect(useWorkspaceStore.getState()).toMatchObject({ activeSessionId: "s-new", view: "session" });

        act(() => useUiStore.getState().setNewSessionOpen(true));
        await waitFor(() => expect(screen.getAllByRole("radio")).toHaveLength(3));
        expect((screen.getByTestId("new-session-name") as HTMLInputElement).value).toBe("");
        expect((screen.getAllByRole("radio")[0] as HTMLInputElement).checked).toBe(true);
    });

    it("picks a folder, then shows a failed creation as an alert and stays open with its fields", async () => {
        fireEvent.click(screen.getByTestId("choose-folder"));
        await waitFor(() => expect(screen.getByTestId("folder-hint").textContent).toBe("/home/a/Quorvel/picked"));
        // Left to right and wrapped at its folders, never cut, in every language.
        expect(screen.getByTestId("folder-hint").querySelector("bdi[dir=ltr]")?.textContent).toBe("/home/a/Quorvel/picked");
        expect((screen.getByTestId("folder-choice") as HTMLSelectElement).value).toBe("picked");
        client.createSession.mockRejectedValueOnce(new QuorvelApiError({ kind: "http", message: "Server busy", status: 503, code: null, details: [] }));
        fireEvent.change(screen.getByTestId("new-session-name"), { target: { value: "Smoke" } });
        fireEvent.click(screen.getByTestId("create-session"));
        expect((await screen.findByRole("alert")).textContent).toBe("Server busy");
        expect(client.executor.selectWorkspace).toHaveBeenCalledWith("picked");
        expect(client.createSession).toHaveBeenCalledTimes(1); // not retried
        expect(useUiStore.getState().newSessionOpen).toBe(true);
        expect((screen.getByTestId("new-session-name") as HTMLInputElement).value).toBe("Smoke");
    });

    it("cannot be closed while it waits for this computer", async () => {
        let connect!: (s: ExecutorSnapshot) => void;
        client.executor.start.mockImplementationOnce(() => new Promise((resolve) => (connect = resolve)));
        fireEvent.click(screen.getByTestId("create-session"));
        await waitFor(() => expect(screen.getByTestId("create-session").textContent).toBe("Getting your apps ready…"));
        fireEvent.keyDown(screen.getByTestId("new-session-dialog"), { key: "Escape" });
        expect(useUiStore.getState().newSessionOpen).toBe(true);
        expect((screen.getByText("Cancel") as HTMLButtonElement).disabled).toBe(true);
        await act(async () => connect(snapshot("connected", "Untitled session")));
        await waitFor(() => expect(useUiStore.getState().newSessionOpen).toBe(false));
    });
});

describe("retrying a failed creation", () => {
    it("reuses the folder the first attempt made instead of making another", async () => {
        const created = { id: "new", title: "Plume" } as Session;
        const createWorkspace = vi.fn(async (name: string) => folder(`made-${name}`, true));
        let attempts = 0;
        const executor = fakeExecutor(snapshot("stopped", null), (id) => snapshot("connected", id, { device_id: "dev-own" }));
        const createSession = vi.fn(async () => {
            attempts += 1;
            if (attempts === 1) throw new Error("no helper");
            return created;
        });
        const client = { createSession, executor: { ...executor, createWorkspace } };
        const madeFolder = { current: null as string | null };
        const d: CreateDeps = { client: client as unknown as CreateDeps["client"], translate: (k) => i18n.t(k), deviceName: async () => "box", foldersChanged: () => {}, madeFolder };
        await expect(createSessionAt("Plume", { kind: "local", folderId: null }, d)).rejects.toThrow("no helper");
        await expect(createSessionAt("Plume", { kind: "local", folderId: null }, d)).resolves.toBe(created);
        expect(createWorkspace).toHaveBeenCalledTimes(1);
        expect(createSession).toHaveBeenLastCalledWith({ title: "Plume", deviceId: "dev-own", workspaceId: "made-Plume" });
        // A folder the artist chose still wins over the one made earlier.
        await createSessionAt("Plume", { kind: "local", folderId: "f9" }, d);
        expect(createSession).toHaveBeenLastCalledWith({ title: "Plume", deviceId: "dev-own", workspaceId: "f9" });
    });
});

describe("in a plain browser", () => {
    it("the demo client creates, renames and deletes a session on this computer", async () => {
        const { createDemoClient } = await import("@/features/api/demo-client");
        const demo = createDemoClient();
        const deps: CreateDeps = { client: demo, translate: (k) => i18n.t(k), deviceName: async () => "box", foldersChanged: () => {}, helperWaitMs: 1_000 };
        const made = await createSessionAt("Cliff study", { kind: "local", folderId: null }, deps);
        expect(made).toMatchObject({ title: "Cliff study", deviceId: "demo-device" });
        await demo.renameSession(made.id, "Cliff sim");
        expect((await demo.listSessions())[0]).toMatchObject({ id: made.id, title: "Cliff sim" });
        await demo.deleteSession(made.id);
        expect((await demo.listSessions()).map((s) => s.id)).not.toContain(made.id);
    });
});
