import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { Session } from "@/features/api/schemas";
import { useRenameEnd, type RenameEnd } from "@/features/sessions/rename";
import { SessionSidebar } from "@/features/sessions/session-sidebar";
import { i18n } from "@/i18n";
import { useComposerStore } from "@/stores/composer-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const session = (id: string, title: string, extra: Partial<Session> = {}): Session => ({
    id,
    title,
    deviceId: null,
    workspaceId: "w",
    application: null,
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
    ...extra,
});

let sessions: Session[];
const client = {
    mode: "live" as const,
    listSessions: vi.fn(async () => sessions.map((s) => ({ ...s }))),
    renameSession: vi.fn(async (id: string, title: string) => {
        sessions = sessions.map((s) => (s.id === id ? { ...s, title } : s));
        return { ...sessions.find((s) => s.id === id)! };
    }),
    deleteSession: vi.fn(async (id: string) => {
        sessions = sessions.filter((s) => s.id !== id);
    }),
    updates: {
        info: async () => ({ enabled: false, version: "1.0.0", platform: null }),
        status: async () => null,
        phase: async () => ({ phase: "idle" }),
        onPhase: () => () => {},
    },
};

let cache: QueryClient;
async function showSidebar() {
    cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    await act(async () => {
        render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(SessionSidebar))));
    });
    await screen.findAllByTestId("session-row");
}

const row = (title: string) => screen.getAllByTestId("session-row").find((r) => r.title.startsWith(title))!;
const titles = () => screen.getAllByTestId("session-row").map((r) => r.textContent);

beforeEach(async () => {
    await i18n.changeLanguage("en");
    sessions = [session("s1", "Smoke study"), session("s2", "Lantern", { updatedAt: "2026-01-01T00:00:00Z" })];
    configureClient(() => client as unknown as QuorvelClient);
    useWorkspaceStore.getState().setAccount(null);
    for (const fn of [client.listSessions, client.renameSession, client.deleteSession]) fn.mockClear();
});
afterEach(cleanup);

describe("session list", () => {
    it("shows the two groups, opens a session on click and marks it current", async () => {
        useWorkspaceStore.getState().setView("apps");
        await showSidebar();
        expect(within(screen.getByTestId("session-group-recent")).getAllByTestId("session-row").map((r) => r.dataset.sessionId)).toEqual(["s1"]);
        expect(within(screen.getByTestId("session-group-earlier")).getAllByTestId("session-row").map((r) => r.dataset.sessionId)).toEqual(["s2"]);
        fireEvent.click(row("Lantern"));
        expect(useWorkspaceStore.getState()).toMatchObject({ activeSessionId: "s2", view: "session" });
        expect(row("Lantern").getAttribute("aria-current")).toBe("page");
        expect(row("Smoke").getAttribute("aria-current")).toBeNull();
    });

    it("shows a session made elsewhere once the window regains focus", async () => {
        await showSidebar();
        sessions = [session("s3", "Made on the web"), ...sessions];
        await act(async () => void window.dispatchEvent(new Event("focus")));
        await waitFor(() => expect(titles().some((text) => text?.startsWith("Made on the web"))).toBe(true));
        expect(client.listSessions).toHaveBeenCalledTimes(2);
    });

    it("shows a spinner instead of the age while a session runs", async () => {
        sessions = [session("s1", "Smoke study", { running: true }), session("s2", "Lantern")];
        useWorkspaceStore.getState().setSessionRunning("s2", true);
        await showSidebar();
        expect(within(row("Smoke")).getByRole("status").getAttribute("aria-label")).toBe("Working");
        expect(within(row("Lantern")).getByTestId("session-running")).toBeTruthy();
        useWorkspaceStore.getState().setSessionRunning("s2", false);
    });
});

describe("renaming", () => {
    type Ending = "Enter" | "Escape" | "blur" | "Enter then blur";
    // What the field holds when it ends, how it ends, and the title sent (null: nothing is sent).
    it.each<[string, Ending, string | null]>([
        ["  Smoke sim  ", "Enter", "Smoke sim"],
        ["Smoke sim", "blur", "Smoke sim"],
        ["Smoke sim", "Enter then blur", "Smoke sim"], // the blur after Enter does not count again
        ["Smoke study", "Enter", null], // unchanged
        ["  Smoke study ", "Enter", null], // unchanged once trimmed
        ["   ", "Enter", null], // spaces only
        ["", "blur", null],
        ["Smoke sim", "Escape", null],
    ])("%j ended by %s sends %j", async (text, ending, expected) => {
        await showSidebar();
        fireEvent.keyDown(row("Smoke"), { key: "F2" });
        const field = screen.getByTestId("rename-field") as HTMLInputElement;
        expect(field.value).toBe("Smoke study");
        expect(document.activeElement).toBe(field);
        expect([field.selectionStart, field.selectionEnd]).toEqual([0, "Smoke study".length]);
        expect(field.maxLength).toBe(120);

        fireEvent.change(field, { target: { value: text } });
        if (ending === "Enter" || ending === "Enter then blur") fireEvent.keyDown(field, { key: "Enter" });
        if (ending === "Escape") fireEvent.keyDown(field, { key: "Escape" });
        if (ending === "blur" || ending === "Enter then blur") fireEvent.blur(field);

        await waitFor(() => expect(screen.queryByTestId("rename-field")).toBeNull());
        if (expected === null) expect(client.renameSession).not.toHaveBeenCalled();
        else {
            await waitFor(() => expect(client.renameSession).toHaveBeenCalledTimes(1));
            expect(client.renameSession).toHaveBeenCalledWith("s1", expected);
            await waitFor(() => expect(cache.getQueryData<Session[]>(queryKeys.sessions)?.[0].title).toBe(expected));
        }
        if (ending !== "blur" && ending !== "Enter then blur") expect(document.activeElement).toBe(row("Smoke"));
    });

    it.each<[string, RenameEnd[]]>([
        ["Enter, then the blur of the removed field", [{ kind: "commit", text: "a" }, { kind: "commit", text: "a" }]],
        ["Escape, then the blur", [{ kind: "cancel" }, { kind: "commit", text: "a" }]],
        ["a blur, then a late Enter", [{ kind: "commit", text: "b" }, { kind: "commit", text: "c" }]],
    ])("only the first ending counts: %s", (_, ends) => {
        const onEnd = vi.fn();
        const { result } = renderHook(() => useRenameEnd(onEnd));
        for (const end of ends) result.current(end);
        expect(onEnd.mock.calls).toEqual([[ends[0]]]);
    });

    it("starts from the context menu too, and a failed rename keeps the list and shows a toast", async () => {
        const failure = new QuorvelApiError({ kind: "http", message: "Title refused", status: 422, code: null, details: [] });
        client.renameSession.mockRejectedValueOnce(failure);
        const shown = vi.spyOn(toast, "error");
        await showSidebar();
        fireEvent.contextMenu(row("Smoke"));
        fireEvent.click(await screen.findByText("Rename"));
        const field = await screen.findByTestId("rename-field");
        fireEvent.change(field, { target: { value: "Other" } });
        fireEvent.keyDown(field, { key: "Enter" });
        await waitFor(() => expect(shown).toHaveBeenCalledWith("Title refused"));
        expect(client.renameSession).toHaveBeenCalledTimes(1); // no retry
        expect(titles()[0]).toContain("Smoke study");
    });
});

describe("the list's context menu", () => {
    it.each([
        ["Smoke", "Delete “Smoke study”?"],
        ["Lantern", "Delete “Lantern”?"],
    ])("acts on the row it was opened on: %s", async (title, question) => {
        await showSidebar();
        fireEvent.contextMenu(row(title).querySelector("span[dir]")!);
        fireEvent.click(await screen.findByText("Delete…"));
        expect(screen.getByTestId("delete-session-dialog").textContent).toContain(question);
    });

    // The row opens the menu itself: no engine event stands in for the key here, as none did in the desktop's web view.
    it.each([
        ["Shift+F10", { key: "F10", shiftKey: true }],
        ["the menu key", { key: "ContextMenu" }],
    ])("opens from the keyboard with %s and gives the focus back to the row", async (_, key) => {
        await showSidebar();
        row("Lantern").focus();
        fireEvent.keyDown(row("Lantern"), key);
        const menu = await screen.findByTestId("session-menu");
        fireEvent.keyDown(menu, { key: "Escape" });
        await waitFor(() => expect(screen.queryByTestId("session-menu")).toBeNull());
        await waitFor(() => expect(document.activeElement).toBe(row("Lantern")));
    });

    it("opens on no heading and while a row is being renamed", async () => {
        await showSidebar();
        fireEvent.contextMenu(within(screen.getByTestId("session-group-recent")).getByRole("heading"));
        fireEvent.keyDown(row("Smoke"), { key: "F2" });
        fireEvent.contextMenu(await screen.findByTestId("rename-field"));
        await act(async () => {});
        expect(screen.queryByTestId("session-menu")).toBeNull();
    });
});

describe("deleting", () => {
    it("confirms, forgets everything about the open session, and closes", async () => {
        useWorkspaceStore.getState().openSession("s1");
        useWorkspaceStore.getState().setScrollAnchor("s1", { item: 3, offset: 10 });
        useWorkspaceStore.getState().setScrollAnchor("s2", { item: 1, offset: 0 });
        useComposerStore.getState().setDraft("s1", "half a request");
        useComposerStore.getState().setDraft("s2", "kept");
        await showSidebar();
        cache.setQueryData(queryKeys.timeline("s1"), { items: [] });
        cache.setQueryData(queryKeys.timeline("s2"), { items: [] });

        fireEvent.keyDown(row("Smoke"), { key: "Delete" });
        const dialog = screen.getByTestId("delete-session-dialog");
        expect(dialog.textContent).toContain("Delete “Smoke study”?");
        let finish!: () => void;
        client.deleteSession.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
        fireEvent.click(within(dialog).getByTestId("confirm-delete"));
        await waitFor(() => expect((within(dialog).getByTestId("confirm-delete") as HTMLButtonElement).disabled).toBe(true));
        await act(async () => finish());

        await waitFor(() => expect(screen.queryByTestId("delete-session-dialog")).toBeNull());
        expect(client.deleteSession).toHaveBeenCalledWith("s1");
        expect(titles()).toHaveLength(1);
        expect(useWorkspaceStore.getState().activeSessionId).toBeNull();
        expect(useWorkspaceStore.getState().scrollAnchors).toEqual({ s2: { item: 1, offset: 0 } });
        expect(useComposerStore.getState().drafts).toEqual({ s2: "kept" });
        expect(cache.getQueryData(queryKeys.timeline("s1"))).toBeUndefined();
        expect(cache.getQueryData(queryKeys.timeline("s2"))).toBeDefined();
    });

    it.each([
        ["a running session", "RUN_ACTIVE", "This session is still working. Stop the run, then delete it."],
        ["any other failure", "SERVER_ERROR", "Server said no"],
    ])("%s: toast, the list stays, the dialog closes", async (_, code, text) => {
        client.deleteSession.mockRejectedValueOnce(new QuorvelApiError({ kind: "http", message: "Server said no", status: 409, code, details: [] }));
        const shown = vi.spyOn(toast, "error");
        await showSidebar();
        fireEvent.keyDown(row("Lantern"), { key: "Backspace" });
        fireEvent.click(screen.getByTestId("confirm-delete"));
        await waitFor(() => expect(screen.queryByTestId("delete-session-dialog")).toBeNull());
        expect(shown).toHaveBeenCalledWith(text);
        expect(client.deleteSession).toHaveBeenCalledTimes(1);
        expect(titles()).toHaveLength(2);
    });

    it("cancel sends nothing", async () => {
        await showSidebar();
        fireEvent.contextMenu(row("Lantern"));
        fireEvent.click(await screen.findByText("Delete…"));
        fireEvent.click(within(screen.getByTestId("delete-session-dialog")).getByText("Cancel"));
        await waitFor(() => expect(screen.queryByTestId("delete-session-dialog")).toBeNull());
        expect(client.deleteSession).not.toHaveBeenCalled();
    });
});
