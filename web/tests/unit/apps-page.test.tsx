import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";

import type { Workspace } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { ComputerCard } from "@/features/apps/apps-page";
import { useAppsStore } from "@/features/apps/apps-store";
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
