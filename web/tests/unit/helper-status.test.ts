import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import { createElement, type ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";

import type { ExecutorSnapshot, ExecutorState } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { createQueryClient, queryKeys } from "@/features/api/query";
import { i18n } from "@/i18n";
import {
    activeFolder,
    applyStatusNotice,
    computerAction,
    computerIssue,
    computerName,
    localState,
    useFolderMutations,
} from "@/features/computer/helper-status";

const snapshot = (state: ExecutorState, code?: string): ExecutorSnapshot =>
    ({ state, last_error: code === undefined ? null : { code, message: "m" } }) as unknown as ExecutorSnapshot;

describe("local state", () => {
    it.each([
        ["connected", true, "ready"],
        ["connected", false, "ready"],
        ["stopping", false, "reconnecting"],
        ["reconnecting", false, "reconnecting"],
        ["stopped", true, "reconnecting"],
        ["starting", false, "getting_ready"],
        ["loading_catalog", false, "getting_ready"],
        ["connecting", false, "getting_ready"],
        ["stopped", false, "not_connected"],
        ["error", false, "not_connected"],
    ] as const)("%s with reconnect %s → %s", (state, reconnecting, expected) =>
        expect(localState(snapshot(state), reconnecting)).toBe(expected),
    );
    it("no status is not connected", () => expect(localState(null, false)).toBe("not_connected"));
});

describe("issue and action", () => {
    it.each([
        [snapshot("error", "spawn_failed"), "cant_reach", "reconnect"],
        [snapshot("error", "executor_crashed"), "cant_reach", "reconnect"],
        [snapshot("error"), "general", "reconnect"],
        [snapshot("error", "toString"), "general", "reconnect"],
        [snapshot("error", "catalog_mismatch"), "needs_update", "update"],
        [snapshot("error", "workspace_bound_elsewhere"), "folder_other_account", "choose_folder"],
        [snapshot("error", "workspace_unavailable"), "folder_unavailable", "choose_folder"],
        [snapshot("error", "signed_out"), "signed_out", "reconnect"],
        [snapshot("connected", "spawn_failed"), null, null],
    ])("%o → %s / %s", (status, issue, action) => {
        expect(computerIssue(status)).toBe(issue);
        expect(computerAction(computerIssue(status), localState(status, false), false)).toBe(action);
    });
    it.each([
        [true, "reconnect"],
        [false, null],
    ])("not connected with an active folder %s → %s", (hasFolder, action) =>
        expect(computerAction(null, "not_connected", hasFolder)).toBe(action),
    );
});

describe("folders and names", () => {
    const folder = { id: "w1", name: "A" };
    it.each([
        [{ workspaces: [folder], active_id: "w1" }, folder],
        [{ workspaces: [folder], active_id: "w2" }, null],
        [{ workspaces: [folder], active_id: null }, null],
        [undefined, null],
    ])("active folder of %o", (list, expected) =>
        expect(activeFolder(list as Parameters<typeof activeFolder>[0])).toEqual(expected),
    );
    it.each([
        ["studio-mac.local", "studio-mac"],
        ["box", "box"],
        ["  ", "Quorvel desktop"],
        [null, "Quorvel desktop"],
    ])("computer name of %j is %j", (host, name) => expect(computerName(host)).toBe(name));
});

describe("status notices and folder mutations", () => {
    it("a notice replaces the status and refreshes devices only when connected or reconnecting", () => {
        for (const [state, refreshed] of [["connected", true], ["reconnecting", true], ["stopped", false]] as const) {
            const cache = new QueryClient();
            const invalidate = vi.spyOn(cache, "invalidateQueries");
            applyStatusNotice(cache, snapshot(state));
            expect(cache.getQueryData(queryKeys.executor)).toEqual(snapshot(state));
            expect(invalidate.mock.calls.length > 0).toBe(refreshed);
        }
    });

    it("a folder change refreshes the folder list; a failure leaves it", async () => {
        const selectWorkspace = vi.fn(async (id: string) => {
            if (id === "bad") throw new Error("gone");
            return { id };
        });
        configureClient(() => ({ executor: { selectWorkspace } }) as unknown as QuorvelClient);
        const cache = new QueryClient({ defaultOptions: { mutations: { retry: false } } });
        const invalidate = vi.spyOn(cache, "invalidateQueries");
        const wrapper = ({ children }: { children: ReactNode }) => createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, children));
        const { result } = renderHook(() => useFolderMutations(), { wrapper });
        await act(() => result.current.select.mutateAsync("w1"));
        expect(invalidate).toHaveBeenCalledWith({ queryKey: queryKeys.workspaces });
        invalidate.mockClear();
        await act(() => result.current.select.mutateAsync("bad").catch(() => {}));
        await waitFor(() => expect(result.current.select.isError).toBe(true));
        expect(invalidate).not.toHaveBeenCalled();
        expect(selectWorkspace.mock.calls).toEqual([["w1"], ["bad"]]);
    });
});

describe("the folder pick", () => {
    it("is not retried after a failure, so the folder dialog opens once", async () => {
        const pickWorkspace = vi.fn(async () => {
            throw new Error("the dialog failed");
        });
        configureClient(() => ({ executor: { pickWorkspace } }) as unknown as QuorvelClient);
        // The window's own defaults, which retry mutations once.
        const cache = createQueryClient();
        const wrapper = ({ children }: { children: ReactNode }) => createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, children));
        const { result } = renderHook(() => useFolderMutations(), { wrapper });
        await act(() => result.current.pick.mutateAsync().catch(() => {}));
        await waitFor(() => expect(result.current.pick.isError).toBe(true));
        expect(pickWorkspace).toHaveBeenCalledTimes(1);
    });
});
