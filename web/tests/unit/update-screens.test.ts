import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement, type ReactElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { UpdatePhase } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { isInterfaceLocked } from "@/features/lock/lock-store";
import { loadDeferred, RequiredUpdateDialog as WindowRequiredUpdateDialog } from "@/features/startup/lazy-parts";
import { RequiredUpdateDialog } from "@/features/updates/required-update-dialog";
import { SidebarUpdateControl } from "@/features/updates/sidebar-update-control";
import { updateKeys } from "@/features/updates/update-queries";
import { UpdateWaitingNotice } from "@/features/updates/update-waiting-notice";
import { handleShortcut } from "@/hooks/use-keyboard-shortcuts";
import { i18n } from "@/i18n";
import { initialUpdateState, useUpdateStore } from "@/stores/update-store";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const updates = {
    info: vi.fn(async () => ({ enabled: true, version: "1.0.0", platform: "linux-x86_64" })),
    status: vi.fn(async () => ({
        latestVersion: "1.4.0",
        minimumVersion: null,
        updateAvailable: true,
        updateRequired: false,
        reason: null,
        notes: null,
        releasedAt: null,
        downloadPage: null,
    })),
    phase: vi.fn(async () => ({ phase: "idle" }) as UpdatePhase),
    download: vi.fn(async () => {}),
    install: vi.fn(async () => {}),
    onPhase: vi.fn(() => () => {}),
    quit: vi.fn(async () => {}),
};

async function show(element: ReactElement) {
    const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    // Answered before the first render, so each screen starts from a known update state.
    cache.setQueryData(updateKeys.info, await updates.info());
    cache.setQueryData(updateKeys.status, await updates.status());
    await act(async () => {
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, element)));
    });
    return cache;
}

beforeEach(async () => {
    await i18n.changeLanguage("en");
    configureClient(() => ({ mode: "live", updates }) as unknown as QuorvelClient);
    useUpdateStore.setState(initialUpdateState);
    useWorkspaceStore.getState().setAccount(null);
    for (const fn of Object.values(updates)) fn.mockClear();
});
afterEach(cleanup);

describe("required-update dialog", () => {
    it("is mounted in the window, from the deferred parts, only once an update is required", async () => {
        await show(createElement(WindowRequiredUpdateDialog));
        // With the chunk in, a dialog mounted too early would be on screen by now.
        await act(async () => {
            await loadDeferred();
        });
        expect(screen.queryByTestId("required-update-dialog")).toBeNull();
        act(() => useUpdateStore.getState().force("catalog"));
        expect((await screen.findByTestId("required-update-dialog")).textContent).toContain("Update required");
        expect(isInterfaceLocked()).toBe(true);
    });

    it("closes the other dialogs, locks the interface, ignores Escape, and unlocks once the update restarted", async () => {
        useUiStore.setState({ commandPaletteOpen: true, preferencesOpen: true, newSessionOpen: true });
        useUpdateStore.getState().force("minimum_version");
        await show(createElement(RequiredUpdateDialog));
        const dialog = screen.getByTestId("required-update-dialog");
        expect(dialog.textContent).toContain("Update required");
        expect(dialog.textContent).toContain("This version of Quorvel is no longer supported. Quorvel updates itself and restarts.");
        expect(screen.getByRole("status").textContent).toBe("Preparing the update…");
        expect(screen.queryByRole("button")).toBeNull();
        expect(useUiStore.getState()).toMatchObject({ commandPaletteOpen: false, preferencesOpen: false, newSessionOpen: false });
        expect(isInterfaceLocked()).toBe(true);
        expect(handleShortcut(new KeyboardEvent("keydown", { key: "k", ctrlKey: true }))).toBe(false);

        fireEvent.keyDown(dialog, { key: "Escape" });
        expect(screen.queryByTestId("required-update-dialog")).not.toBeNull();

        act(() => useUpdateStore.getState().restarted({ phase: "idle" }));
        expect(screen.queryByTestId("required-update-dialog")).toBeNull();
        expect(isInterfaceLocked()).toBe(false);
    });

    it.each([
        [{ phase: "downloading", version: "1.4.0", downloaded: 25, total: 100 }, "Downloading version 1.4.0…", "25%", "25"],
        [{ phase: "downloading", version: "1.4.0", downloaded: 25, total: null }, "Downloading version 1.4.0…", "", null],
        [{ phase: "ready", version: "1.4.0" }, "Installing…", "", null],
        [{ phase: "installing", version: "1.4.0" }, "Installing…", "", null],
        [{ phase: "checking" }, "Preparing the update…", "", null],
    ] as [UpdatePhase, string, string, string | null][])("phase %o shows %j", async (phase, line, percent, now) => {
        useUpdateStore.setState({ forced: "catalog", phase });
        await show(createElement(RequiredUpdateDialog));
        expect(screen.getByRole("status").textContent).toBe(line);
        expect(screen.getByTestId("required-update-dialog").textContent).toContain(`${line}${percent}`);
        expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe(now);
    });

    it("after a failure offers retry, the website and quit, without the restart sentence", async () => {
        useUpdateStore.setState({ forced: "minimum_version", phase: { phase: "failed", step: "download", reason: "signature" } });
        await show(createElement(RequiredUpdateDialog));
        expect(screen.getByRole("alert").textContent).toBe("The download did not pass its signature check, so it was not installed.");
        expect(screen.getByTestId("required-update-dialog").textContent).not.toContain("updates itself");
        expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Quit", "Download from the website", "Try again"]);
        fireEvent.click(screen.getByText("Try again"));
        fireEvent.click(screen.getByText("Quit"));
        expect([updates.download.mock.calls.length, updates.quit.mock.calls.length]).toEqual([1, 1]);
    });

    it("gives way to the waiting notice while a run is active, and comes back when it ends", async () => {
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "user" });
        useWorkspaceStore.getState().setSessionRunning("s1", true);
        useUpdateStore.getState().force("minimum_version");
        await show(createElement("div", null, createElement(RequiredUpdateDialog), createElement(UpdateWaitingNotice)));
        expect(screen.queryByTestId("required-update-dialog")).toBeNull();
        expect(screen.getByTestId("update-waiting").textContent).toBe("An update is required. It installs when this run ends.");
        expect(isInterfaceLocked()).toBe(false);
        act(() => useWorkspaceStore.getState().setSessionRunning("s1", false));
        expect(screen.queryByTestId("update-waiting")).toBeNull();
        expect(screen.getByTestId("required-update-dialog")).not.toBeNull();
        expect(isInterfaceLocked()).toBe(true);
    });
});

describe("sidebar update control", () => {
    it("is empty without a downloaded update", async () => {
        await show(createElement("div", { "data-testid": "foot" }, createElement(SidebarUpdateControl)));
        expect(screen.getByTestId("foot").textContent).toBe("");
    });

    it("ready without a run: restarts into the update with one click", async () => {
        useUpdateStore.setState({ phase: { phase: "ready", version: "1.4.0" } });
        await show(createElement(SidebarUpdateControl));
        const button = screen.getByTestId("update-control");
        expect(button.textContent).toBe("Restart to update1.4.0");
        await act(async () => fireEvent.click(button));
        expect(updates.install).toHaveBeenCalledTimes(1);
    });

    it("ready during a run, put off until after it: says so and does not install on click", async () => {
        useWorkspaceStore.getState().setAccount({ id: "a", email: "a@b.c", role: "user" });
        useWorkspaceStore.getState().setSessionRunning("s1", true);
        useUpdateStore.setState({ phase: { phase: "ready", version: "1.4.0" }, afterRun: true });
        await show(createElement(SidebarUpdateControl));
        const button = screen.getByTestId("update-control");
        expect(button.textContent).toBe("Updates after this run1.4.0");
        expect(button.getAttribute("aria-haspopup")).toBe("menu");
        fireEvent.click(button);
        expect(updates.install).not.toHaveBeenCalled();
    });

    it("installing: a disabled restarting button", async () => {
        useUpdateStore.setState({ phase: { phase: "installing", version: "1.4.0" } });
        await show(createElement(SidebarUpdateControl));
        const button = screen.getByTestId("update-control") as HTMLButtonElement;
        expect([button.textContent, button.disabled]).toEqual(["Restarting…", true]);
    });

    it("failed: the failure menu and a retry beside it", async () => {
        useUpdateStore.setState({ phase: { phase: "failed", step: "install", reason: "install" } });
        await show(createElement(SidebarUpdateControl));
        expect(screen.getByTestId("update-control").textContent).toContain("Update failed");
        fireEvent.click(screen.getByRole("button", { name: "Try again" }));
        expect(updates.download).toHaveBeenCalledTimes(1);
    });

    it("shows nothing while the update is required (the dialog speaks for it)", async () => {
        useUpdateStore.setState({ forced: "minimum_version", phase: { phase: "ready", version: "1.4.0" } });
        await show(createElement("div", { "data-testid": "foot" }, createElement(SidebarUpdateControl)));
        expect(screen.getByTestId("foot").textContent).toBe("");
    });
});
