import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Workspace } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { ComputerCard, YourComputers } from "@/features/apps/apps-page";
import { requestApply, useApplyWatcher } from "@/features/apps/apps-queries";
import { useAppsStore } from "@/features/apps/apps-store";
import { resetSetupShared } from "@/features/setup/setup-shared";
import { useWorkspaceStore } from "@/stores/workspace-store";
import { i18n } from "@/i18n";

afterEach(() => {
    cleanup();
    useAppsStore.setState({ apply: "none" });
});

describe("the computer card's folder choice", () => {
    const folder = { id: "w-2", name: "Dunes", path: "/home/a/Dunes" } as Workspace;
    it.each([
        ["a cancelled pick asks for nothing", null, "none"],
        ["a picked folder is applied", folder, "now"],
    ])("%s", async (_, picked, apply) => {
        const pickWorkspace = vi.fn(async () => picked);
        const executor = {
            available: true,
            status: async () => ({ state: "error", last_error: { code: "workspace_unavailable", message: "gone" } }),
            listWorkspaces: async () => ({ workspaces: [{ id: "w-1", name: "Cliffs", path: "/home/a/Cliffs" }], active_id: "w-1" }),
            pickWorkspace,
        };
        configureClient(() => ({ executor }) as unknown as QuorvelClient);
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(ComputerCard))));
        fireEvent.click(await screen.findByRole("button", { name: i18n.t("qo.computer.action.choose_folder") }));
        await waitFor(() => expect(pickWorkspace).toHaveBeenCalledTimes(1));
        await waitFor(() => expect(cache.isMutating()).toBe(0));
        expect(useAppsStore.getState().apply).toBe(apply);
    });
});

describe("your computers", () => {
    const vm = { id: "dev-vm", name: "vm", createdAt: "2026-05-01T10:00:00Z", workspaceId: null, status: "offline" };
    const other = { id: "dev-2", name: "studio", createdAt: "2026-05-01T10:00:00Z", workspaceId: "w-9", status: "online" };
    // A fresh profile: the helper has not connected, so its status names no device; the registration does.
    it.each([
        ["the helper's status", { state: "connected", workspace_id: "w-1", device_id: "dev-vm" }, null],
        ["its registration before the helper first connects", null, { id: "dev-vm", name: "vm" }],
    ])("marks this computer by %s", async (_, status, registration) => {
        const registerComputer = vi.fn(async () => registration);
        configureClient(
            () =>
                ({
                    executor: { available: true, status: async () => status },
                    listDevices: async () => [other, vm],
                    setup: { registerComputer },
                }) as unknown as QuorvelClient,
        );
        useWorkspaceStore.setState({ account: { id: "a" } as never });
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(YourComputers))));
        const row = await screen.findByTestId("computer-dev-vm");
        await waitFor(() => expect(row.textContent).toContain(i18n.t("qo.apps.computers.thisOne")));
        // This one first; the other computer is not marked.
        expect(screen.getAllByRole("listitem").map((item) => item.dataset.testid)).toEqual(["computer-dev-vm", "computer-dev-2"]);
        expect(screen.getByTestId("computer-dev-2").textContent).not.toContain(i18n.t("qo.apps.computers.thisOne"));
        // Asked only when the helper does not say.
        expect(registerComputer).toHaveBeenCalledTimes(status === null ? 1 : 0);
        resetSetupShared();
    });
});

describe("a change made during a run", () => {
    function Watched() {
        useApplyWatcher();
        return createElement(ComputerCard);
    }

    it("waits for the run's end, saying so, and reconnects once then", async () => {
        let finishStart: () => void = () => {};
        const start = vi.fn(
            () => new Promise((resolve) => (finishStart = () => resolve({ state: "connected", workspace_id: "w-1", device_id: "d" }))),
        );
        const executor = {
            available: true,
            status: async () => ({ state: "connected", workspace_id: "w-1", device_id: "d" }),
            onStatus: () => () => {},
            listWorkspaces: async () => ({ workspaces: [{ id: "w-1", name: "Cliffs", path: "/home/a/Cliffs" }], active_id: "w-1" }),
            start,
        };
        configureClient(() => ({ executor }) as unknown as QuorvelClient);
        useWorkspaceStore.setState({ account: { id: "a" } as never, runningSessions: { s1: true } });
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(Watched))));
        await screen.findByText(i18n.t("qo.computer.state.ready"));

        act(() => requestApply());
        await screen.findByText(i18n.t("qo.apps.apply.after_run"));
        expect(useAppsStore.getState().apply).toBe("after_run");
        // A second run event while the first still runs changes nothing.
        act(() => useWorkspaceStore.getState().setSessionRunning("s2", true));
        act(() => useWorkspaceStore.getState().setSessionRunning("s1", false));
        expect(start).not.toHaveBeenCalled();

        act(() => useWorkspaceStore.getState().setSessionRunning("s2", false));
        await screen.findByText(i18n.t("qo.apps.apply.now"));
        expect(start).toHaveBeenCalledTimes(1);
        expect(useAppsStore.getState().apply).toBe("none");
        await act(async () => finishStart());
        await waitFor(() => expect(useAppsStore.getState().reconnecting).toBe(false));
        expect(screen.queryByText(i18n.t("qo.apps.apply.now"))).toBeNull();
        expect(start).toHaveBeenCalledTimes(1);
        useWorkspaceStore.setState({ account: null, runningSessions: {} });
    });
});
