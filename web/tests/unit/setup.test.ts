import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ExecutorSnapshot } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { useAppsStore } from "@/features/apps/apps-store";
import { ensureFirstFolder, registerComputer, resetSetupShared, SetupScreen } from "@/features/setup/setup-screen";
import { i18n } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

const folder = (id: string, approval_policy: "ask" | "allow" = "ask") => ({ id, name: "First project", path: `/p/${id}`, user_id: "a", last_used_at: 0, approval_policy });

// A helper that connects for whichever folder was selected, once started.
function fakeExecutor(workspaces: ReturnType<typeof folder>[], activeId: string | null) {
    let selected: string | null = null;
    const listeners: ((snapshot: ExecutorSnapshot) => void)[] = [];
    const executor = {
        listWorkspaces: vi.fn(async () => ({ workspaces, active_id: activeId, application_paths: {} })),
        createWorkspace: vi.fn(async (name: string) => ({ ...folder("w-new"), name })),
        setApprovalPolicy: vi.fn(async () => null),
        status: vi.fn(async () => null),
        onStatus: vi.fn((callback: (snapshot: ExecutorSnapshot) => void) => {
            listeners.push(callback);
            return () => listeners.splice(listeners.indexOf(callback), 1);
        }),
        selectWorkspace: vi.fn(async (id: string) => {
            selected = id;
            return folder(id);
        }),
        start: vi.fn(async () => ({ state: "connecting", workspace_id: selected, device_id: "dev-1" }) as ExecutorSnapshot),
        connect: () => listeners.forEach((listener) => listener({ state: "connected", workspace_id: selected, device_id: "dev-1" } as ExecutorSnapshot)),
        listenerCount: () => listeners.length,
    };
    configureClient(() => ({ executor }) as unknown as QuorvelClient);
    return executor;
}

afterEach(() => {
    cleanup();
    resetSetupShared();
    useAppsStore.getState().setSetupOpen(false);
    useWorkspaceStore.getState().setAccount(null);
});

describe("the first project folder", () => {
    it.each([
        ["a new folder when none is active", [], null, "w-new", 1],
        ["the active folder when there is one", [folder("w-1"), folder("w-2")], "w-2", "w-2", 0],
    ] as const)("starts the helper on %s and waits for it", async (_, workspaces, activeId, expected, creations) => {
        const executor = fakeExecutor([...workspaces], activeId);
        const id = await ensureFirstFolder(new QueryClient(), "First project", "ask");
        expect(id).toBe(expected);
        expect(executor.createWorkspace).toHaveBeenCalledTimes(creations);
        await vi.waitFor(() => expect(executor.start).toHaveBeenCalledTimes(1));
        expect(executor.selectWorkspace).toHaveBeenCalledWith(expected);
        // The wait is still listening until the helper reports itself connected for that folder, then stops.
        expect(executor.listenerCount()).toBe(1);
        executor.connect();
        expect(executor.listenerCount()).toBe(0);
    });

    it("starts the helper once per page life, however often it is asked", async () => {
        const executor = fakeExecutor([], null);
        const queryClient = new QueryClient();
        await ensureFirstFolder(queryClient, "First project", "ask");
        await ensureFirstFolder(queryClient, "First project");
        await ensureFirstFolder(queryClient, "First project", "allow");
        await vi.waitFor(() => expect(executor.start).toHaveBeenCalledTimes(1));
        expect(executor.createWorkspace).toHaveBeenCalledTimes(1);
    });

    it("only looks for the active folder when asked not to create one, and makes it on the next call that may", async () => {
        const executor = fakeExecutor([], null);
        const queryClient = new QueryClient();
        const looking = ensureFirstFolder(queryClient, "First project", "allow", undefined, false);
        // A call that may create while the look is still under way makes the folder once the look found none.
        const making = ensureFirstFolder(queryClient, "First project", undefined, undefined, true);
        expect(await looking).toBeNull();
        expect(await making).toBe("w-new");
        expect(await ensureFirstFolder(queryClient, "First project", undefined, undefined, false)).toBe("w-new");
        expect(executor.createWorkspace).toHaveBeenCalledTimes(1);
    });

    it("answers the folder even when the helper cannot be started", async () => {
        const executor = fakeExecutor([], null);
        executor.start.mockRejectedValue(new Error("no helper"));
        expect(await ensureFirstFolder(new QueryClient(), "First project")).toBe("w-new");
        await vi.waitFor(() => expect(executor.start).toHaveBeenCalled());
    });
});

describe("another account in the same window", () => {
    const signIn = (id: string) => useWorkspaceStore.getState().setAccount({ id, email: `${id}@b.c`, role: "member" } as never);

    it("registers its own computer and makes its own first folder; the same account again reuses its own", async () => {
        let made = 0;
        const executor = {
            listWorkspaces: vi.fn(async () => ({ workspaces: [], active_id: null, application_paths: {} })),
            createWorkspace: vi.fn(async () => folder(`w-${++made}`)),
            setApprovalPolicy: vi.fn(async () => null),
            status: vi.fn(async () => null),
            onStatus: vi.fn(() => () => {}),
            selectWorkspace: vi.fn(async (id: string) => folder(id)),
            start: vi.fn(async () => Promise.reject(new Error("no helper in this test"))),
        };
        const registerComputerCall = vi.fn(async () => ({ id: `dev-of-${useWorkspaceStore.getState().account?.id}`, name: "studio" }));
        configureClient(() => ({ executor, setup: { registerComputer: registerComputerCall } }) as unknown as QuorvelClient);
        const queryClient = new QueryClient();

        signIn("first");
        expect(await registerComputer()).toEqual({ id: "dev-of-first", name: "studio" });
        expect(await ensureFirstFolder(queryClient, "First project")).toBe("w-1");

        useWorkspaceStore.getState().setAccount(null);
        signIn("second");
        expect(await registerComputer()).toEqual({ id: "dev-of-second", name: "studio" });
        expect(await ensureFirstFolder(queryClient, "First project")).toBe("w-2");

        signIn("second");
        expect(await registerComputer()).toEqual({ id: "dev-of-second", name: "studio" });
        expect(await ensureFirstFolder(queryClient, "First project")).toBe("w-2");
        expect(registerComputerCall).toHaveBeenCalledTimes(2);
        expect(executor.createWorkspace).toHaveBeenCalledTimes(2);
    });
});

describe("the first folder and the setup's steps", () => {
    // Put off after the second step, the setup made a "first-project" folder that stayed empty for ever.
    it.each([
        ["Set up later", "later"],
        ["Escape", "escape"],
    ] as const)("makes no folder when put off with %s on the last step, and one when Start working uses it", async (_, how) => {
        const status = { setup_seen: false, notice_seen: false, approval_policy: "ask", projects_root: "/home/a/Quorvel" };
        const createWorkspace = vi.fn(async (name: string) => ({ ...folder("w-new"), name }));
        const client = {
            mode: "live",
            apps: { list: async () => ({ origin: "scan", apps: [] }), helper: async () => null },
            executor: {
                available: true,
                status: async () => null,
                onStatus: () => () => {},
                listWorkspaces: async () => ({ workspaces: [], active_id: null, application_paths: {} }),
                createWorkspace,
                setApprovalPolicy: async () => null,
                selectWorkspace: async (id: string) => folder(id),
                start: async () => Promise.reject(new Error("no helper in this test")),
            },
            setup: {
                status: async () => status,
                registerComputer: async () => ({ id: "dev-1", name: "studio" }),
                setApprovalDefault: vi.fn(async () => status),
                markSeen: vi.fn(async () => ({ ...status, setup_seen: true, notice_seen: true })),
            },
            createSession: vi.fn(async () => ({ id: "s-first" })),
        };
        configureClient(() => client as unknown as QuorvelClient);
        vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "member" } as never);
        const open = async () => {
            useAppsStore.getState().setSetupOpen(true);
            const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
            const view = render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: queryClient }, createElement(SetupScreen))));
            await waitFor(() => expect((screen.getByTestId("setup-next") as HTMLButtonElement).disabled).toBe(false));
            await act(async () => fireEvent.click(screen.getByTestId("setup-next")));
            await act(async () => fireEvent.click(screen.getByTestId("setup-next")));
            await waitFor(() => expect(screen.getByTestId("setup-screen").dataset.step).toBe("2"));
            return view;
        };
        const view = await open();
        await waitFor(() => expect(client.setup.setApprovalDefault).toHaveBeenCalledWith("ask"));
        if (how === "escape") fireEvent.keyDown(screen.getByTestId("setup-screen"), { key: "Escape" });
        else await act(async () => fireEvent.click(screen.getByText(i18n.t("qo.setup.later"))));
        await waitFor(() => expect(useAppsStore.getState().setupOpen).toBe(false));
        view.unmount();
        expect(createWorkspace).not.toHaveBeenCalled();

        // Opened again from the applications page and finished: the session's folder is made then.
        await open();
        await act(async () => fireEvent.click(screen.getByTestId("setup-start")));
        await waitFor(() => expect(client.createSession).toHaveBeenCalledWith(expect.objectContaining({ workspaceId: "w-new" })));
        expect(createWorkspace).toHaveBeenCalledTimes(1);
        vi.unstubAllGlobals();
    });
});

describe("Escape on the setup", () => {
    it("is ignored while Start working runs, as Set up later is", async () => {
        const status = { setup_seen: false, notice_seen: false, approval_policy: "ask", projects_root: "/home/a/Quorvel" };
        let created: (session: { id: string }) => void = () => {};
        const markSeen = vi.fn(async () => ({ ...status, setup_seen: true, notice_seen: true }));
        const client = {
            mode: "live",
            apps: { list: async () => ({ origin: "scan", apps: [] }), helper: async () => null },
            executor: {
                available: true,
                status: async () => null,
                onStatus: () => () => {},
                listWorkspaces: async () => ({ workspaces: [folder("w-1")], active_id: "w-1", application_paths: {} }),
                setApprovalPolicy: async () => null,
                selectWorkspace: async (id: string) => folder(id),
                start: async () => Promise.reject(new Error("no helper in this test")),
            },
            setup: {
                status: async () => status,
                registerComputer: async () => ({ id: "dev-1", name: "studio" }),
                setApprovalDefault: async () => status,
                markSeen,
            },
            createSession: vi.fn(() => new Promise((resolve) => (created = resolve))),
        };
        configureClient(() => client as unknown as QuorvelClient);
        vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "member" } as never);
        useAppsStore.getState().setSetupOpen(true);
        const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: queryClient }, createElement(SetupScreen))));
        const next = screen.getByTestId("setup-next");
        await waitFor(() => expect((next as HTMLButtonElement).disabled).toBe(false));
        await act(async () => fireEvent.click(next));
        await act(async () => fireEvent.click(screen.getByTestId("setup-next")));
        await waitFor(() => expect(screen.getByTestId("setup-screen").dataset.step).toBe("2"));

        await act(async () => fireEvent.click(screen.getByTestId("setup-start")));
        await waitFor(() => expect(client.createSession).toHaveBeenCalled());
        fireEvent.keyDown(screen.getByTestId("setup-screen"), { key: "Escape" });
        expect(useAppsStore.getState().setupOpen).toBe(true);
        expect(markSeen).not.toHaveBeenCalled();

        await act(async () => created({ id: "s-first" }));
        await waitFor(() => expect(useAppsStore.getState().setupOpen).toBe(false));
        expect(useWorkspaceStore.getState().activeSessionId).toBe("s-first");
        expect(markSeen.mock.calls).toEqual([["setup"], ["notice"]]);
        vi.unstubAllGlobals();
    });
});

describe("the applications step", () => {
    const install = (executable: string) => ({ version: "4.2", executable, location: executable, source: "standard", supported: true });
    it("dims only the icon of an application without an install", async () => {
        const report = {
            origin: "helper",
            apps: [
                { id: "blender", name: "Blender", vendor: "Blender Foundation", installs: [install("/opt/blender/blender")], chosen: null, searched: [], enabled: true },
                { id: "houdini", name: "Houdini", vendor: "SideFX", installs: [install("/opt/hfs/bin/houdini")], chosen: null, searched: [], enabled: false },
                { id: "maya", name: "Maya", vendor: "Autodesk", installs: [], chosen: null, searched: [], enabled: true },
                { id: "nuke", name: "Nuke", vendor: "Foundry", installs: [], chosen: "/gone/Nuke15", searched: [], enabled: true },
            ],
        };
        const status = { setup_seen: false, notice_seen: false, approval_policy: "ask", projects_root: "/home/a/Quorvel" };
        const client = {
            mode: "live",
            apps: { list: async () => report, helper: async () => null, icon: async () => null },
            executor: {
                available: true,
                status: async () => null,
                onStatus: () => () => {},
                listWorkspaces: async () => ({ workspaces: [], active_id: null, application_paths: {} }),
            },
            setup: { status: async () => status, registerComputer: async () => ({ id: "dev-1", name: "studio" }) },
        };
        configureClient(() => client as unknown as QuorvelClient);
        vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "member" } as never);
        useAppsStore.getState().setSetupOpen(true);
        const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: queryClient }, createElement(SetupScreen))));
        const icon = async (id: string) => {
            const row = await screen.findByTestId(`setup-app-${id}`);
            await waitFor(() => expect(row.dataset.state).not.toBe("looking"));
            return row.firstElementChild as HTMLElement;
        };
        // Turned off or ready, an installed application shows its icon plainly; the applications page dims the first.
        for (const [id, dimmed] of [
            ["blender", false],
            ["houdini", false],
            ["maya", true],
            ["nuke", true],
        ] as const) {
            expect((await icon(id)).classList.contains("opacity-50"), id).toBe(dimmed);
        }
        vi.unstubAllGlobals();
    });
});
