import { beforeEach, describe, expect, it } from "vitest";

import { useLockStore } from "@/features/lock/lock-store";
import { buildMenu } from "@/features/menu/app-menu";
import { handleShortcut } from "@/hooks/use-keyboard-shortcuts";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

const key = (key: string, mods: Partial<KeyboardEventInit> = {}) => new KeyboardEvent("keydown", { key, ...mods });

describe("keyboard shortcuts", () => {
    beforeEach(() => {
        useLockStore.setState({ locked: false });
        useUiStore.setState({ leftSidebarVisible: true, commandPaletteOpen: false, newSessionOpen: false, preferencesOpen: false });
    });

    it.each([
        { event: key("1", { ctrlKey: true }), handled: true, state: { leftSidebarVisible: false } },
        { event: key("n", { metaKey: true }), handled: true, state: { newSessionOpen: true } },
        { event: key(",", { ctrlKey: true }), handled: true, state: { preferencesOpen: true } },
        { event: key("K", { ctrlKey: true, shiftKey: true }), handled: true, state: { commandPaletteOpen: true } },
        { event: key("1", { ctrlKey: true, shiftKey: true }), handled: false, state: { leftSidebarVisible: true } },
        { event: key("n", { ctrlKey: true, altKey: true }), handled: false, state: { newSessionOpen: false } },
        { event: key("n"), handled: false, state: { newSessionOpen: false } },
    ])("$event.key with modifiers → handled $handled", ({ event, handled, state }) => {
        expect(handleShortcut(event)).toBe(handled);
        expect(useUiStore.getState()).toMatchObject(state);
    });

    it("does nothing while the interface is locked", () => {
        useLockStore.setState({ locked: true });
        expect(handleShortcut(key("n", { ctrlKey: true }))).toBe(false);
        expect(handleShortcut(key("k", { ctrlKey: true }))).toBe(false);
        expect(useUiStore.getState()).toMatchObject({ newSessionOpen: false, commandPaletteOpen: false });
    });
});

describe("stores", () => {
    it("persists only the sidebar flags, in the versioned form", () => {
        useUiStore.getState().setLeftSidebarVisible(false);
        useUiStore.getState().setCommandPaletteOpen(true);
        expect(JSON.parse(localStorage.getItem("quorvel-layout") as string)).toEqual({
            state: { leftSidebarVisible: false, rightSidebarVisible: true },
            version: 0,
        });
    });

    it("persists only the active session and resets navigation on sign-out", () => {
        const store = useWorkspaceStore.getState();
        store.setAccount({ id: "a", email: "e@example.com", role: "member" });
        store.openSession("s1");
        store.setSessionRunning("s1", true);
        store.setScrollAnchor("s1", { item: 3 });
        store.setView("apps");
        expect(JSON.parse(localStorage.getItem("quorvel-last-session") as string)).toEqual({
            state: { activeSessionId: "s1" },
            version: 0,
        });
        store.setAccount(null);
        expect(useWorkspaceStore.getState()).toMatchObject({
            account: null,
            activeSessionId: null,
            previewPath: null,
            scrollAnchors: {},
            runningSessions: {},
            view: "session",
        });
    });

    it("sets square corners as a class only", () => {
        useUiStore.getState().setSquareCorners(true);
        expect(document.documentElement.classList.contains("square-corners")).toBe(true);
        useUiStore.getState().setSquareCorners(false);
        expect(document.documentElement.classList.contains("square-corners")).toBe(false);
    });
});

describe("application menu", () => {
    const t = (k: string, v?: Record<string, unknown>) => (v?.appName ? `${k}(${v.appName})` : k);
    const ids = (menu: ReturnType<typeof buildMenu>) => JSON.stringify(menu);

    it.each([
        { platform: "linux", updatesEnabled: false, has: [], lacks: ["HideOthers", "ShowAll", '"Hide"', "check-for-updates"] },
        { platform: "macos", updatesEnabled: true, has: ["HideOthers", "ShowAll", "check-for-updates"], lacks: [] },
    ])("on $platform with updates $updatesEnabled", ({ platform, updatesEnabled, has, lacks }) => {
        const text = ids(buildMenu(t, { platform, updatesEnabled }));
        for (const item of has) expect(text).toContain(item);
        for (const item of lacks) expect(text).not.toContain(item);
        expect(text).toContain("menu.quit(Quorvel)");
        expect(text).not.toContain('"accelerator"');
    });
});
