import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { ExecutorSnapshot } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { ensureFirstFolder, registerComputer, resetSetupShared } from "@/features/setup/setup-screen";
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
    resetSetupShared();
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
