import { describe, expect, it, vi } from "vitest";

import type { AppPreferences } from "@/bindings/commands";
import { acceleratorFromKey, displayAccelerator, recordedValue, type KeyLike } from "@/features/settings/accelerator";
import { storedLanguage, languageToShow } from "@/features/settings/language-choice";
import { currentPane, visiblePanes } from "@/features/settings/settings-dialog";
import { changeQuickPaneShortcut, type ShortcutDeps } from "@/features/settings/shortcut-change";

const key = (code: string, key: string, mods: Partial<KeyLike> = {}): KeyLike => ({
    code,
    key,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...mods,
});

describe("accelerator text from a key event", () => {
    it.each([
        ["Ctrl+Shift+K", key("KeyK", "K", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+K"],
        ["Ctrl+Alt+J", key("KeyJ", "j", { ctrlKey: true, altKey: true }), "CommandOrControl+Alt+J"],
        ["Windows key + K", key("KeyK", "k", { metaKey: true }), "CommandOrControl+K"],
        ["Ctrl+Shift+period", key("Period", ">", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+Period"],
        ["digit by its physical key", key("Digit1", "!", { ctrlKey: true, shiftKey: true }), "CommandOrControl+Shift+1"],
        ["numpad", key("Numpad1", "1", { altKey: true }), "Alt+Num1"],
        ["function key", key("F5", "F5", { ctrlKey: true }), "CommandOrControl+F5"],
        ["arrow", key("ArrowUp", "ArrowUp", { shiftKey: true, altKey: true }), "Shift+Alt+ArrowUp"],
        ["space", key("Space", " ", { ctrlKey: true }), "CommandOrControl+Space"],
        ["backquote", key("Backquote", "`", { ctrlKey: true }), "CommandOrControl+Backquote"],
    ])("%s", (_, event, expected) => {
        expect(acceleratorFromKey(event)).toBe(expected);
    });

    it.each([
        ["K alone", key("KeyK", "k")],
        ["Control alone", key("ControlLeft", "Control", { ctrlKey: true })],
        ["Shift held with Control", key("ShiftLeft", "Shift", { ctrlKey: true, shiftKey: true })],
        ["Meta alone", key("MetaLeft", "Meta", { metaKey: true })],
        ["Alt alone", key("AltLeft", "Alt", { altKey: true })],
        ["context menu key", key("ContextMenu", "ContextMenu", { ctrlKey: true })],
    ])("%s gives none, so recording keeps waiting", (_, event) => {
        expect(acceleratorFromKey(event)).toBeNull();
    });
});

describe("display of an accelerator", () => {
    it.each([
        ["CommandOrControl+Shift+.", "Ctrl+Shift+."],
        ["CommandOrControl+Shift+Period", "Ctrl+Shift+."],
        ["CommandOrControl+Backslash", "Ctrl+\\"],
        ["CommandOrControl+Backquote", "Ctrl+`"],
        ["CommandOrControl+Quote", "Ctrl+'"],
        ["CommandOrControl+Slash", "Ctrl+/"],
        ["CmdOrCtrl+Comma", "Ctrl+,"],
        ["Control+Alt+Delete", "Ctrl+Alt+⌦"],
        ["Super+Backspace", "Win+⌫"],
        ["Shift+Escape", "Shift+Esc"],
        ["commandorcontrol+shift+arrowleft", "Ctrl+Shift+←"],
        ["Alt+BracketLeft", "Alt+["],
        ["CommandOrControl+Shift+K", "Ctrl+Shift+K"],
    ])("%s shows as %s", (accelerator, shown) => {
        expect(displayAccelerator(accelerator)).toBe(shown);
    });

    it("stores only a text equal to the default as null", () => {
        expect(recordedValue("CommandOrControl+Shift+.", "CommandOrControl+Shift+.")).toBeNull();
        expect(recordedValue("CommandOrControl+Shift+Period", "CommandOrControl+Shift+.")).toBe("CommandOrControl+Shift+Period");
    });
});

describe("language choice", () => {
    it("stores null for the system choice and follows a supported locale", async () => {
        expect(storedLanguage("system")).toBeNull();
        expect(storedLanguage("ar")).toBe("ar");
        await expect(languageToShow("system", async () => "fr-CA")).resolves.toBe("fr");
        await expect(languageToShow("system", async () => "pt-BR")).resolves.toBe("en");
        await expect(languageToShow("system", async () => null)).resolves.toBe("en");
        await expect(languageToShow("ar", async () => "fr-FR")).resolves.toBe("ar");
    });
});

describe("changing the quick pane shortcut", () => {
    const preferences: AppPreferences = { theme: "dark", quick_pane_shortcut: null, language: null, run_notifications: true };

    function deps(options: { register?: (s: string | null) => string | null; saveFails?: boolean }) {
        const log: string[] = [];
        const toasts: [string, string][] = [];
        const registered: (string | null)[] = [];
        const saved: AppPreferences[] = [];
        const d: ShortcutDeps = {
            register: vi.fn(async (shortcut) => {
                registered.push(shortcut);
                const error = options.register?.(shortcut) ?? null;
                return error === null ? { status: "ok" as const } : { status: "error" as const, error };
            }),
            save: vi.fn(async (record: AppPreferences) => {
                if (options.saveFails) throw new Error("disk full");
                saved.push(record);
            }),
            log: (_level, message) => log.push(message),
            toastError: (title, description) => toasts.push([title, description]),
            t: (k) => k,
        };
        return { d, log, toasts, registered, saved };
    }

    it("registers, then saves the new shortcut", async () => {
        const f = deps({});
        await expect(changeQuickPaneShortcut(preferences, "CommandOrControl+Alt+J", f.d)).resolves.toBe("saved");
        expect(f.registered).toEqual(["CommandOrControl+Alt+J"]);
        expect(f.saved).toEqual([{ ...preferences, quick_pane_shortcut: "CommandOrControl+Alt+J" }]);
        expect(f.toasts).toEqual([]);
    });

    it("saves nothing and re-registers nothing when registration fails", async () => {
        const f = deps({ register: () => "Shortcut already taken" });
        await expect(changeQuickPaneShortcut(preferences, "CommandOrControl+K", f.d)).resolves.toBe("register-failed");
        expect(f.saved).toEqual([]);
        expect(f.registered).toEqual(["CommandOrControl+K"]);
        expect(f.toasts).toEqual([["toast.error.shortcutFailed", "Shortcut already taken"]]);
        expect(f.log).toContain("Failed to register shortcut");
    });

    it("registers the previous shortcut again (the default for null) when the save fails", async () => {
        const f = deps({ saveFails: true });
        const old = { ...preferences, quick_pane_shortcut: "CommandOrControl+Shift+K" };
        await expect(changeQuickPaneShortcut(old, null, f.d)).resolves.toBe("rolled-back");
        expect(f.registered).toEqual([null, "CommandOrControl+Shift+K"]);
        const fromDefault = deps({ saveFails: true });
        await changeQuickPaneShortcut(preferences, "CommandOrControl+K", fromDefault.d);
        expect(fromDefault.registered).toEqual(["CommandOrControl+K", null]);
        expect(fromDefault.log).toEqual([
            "Updating quick pane shortcut",
            "Save failed, rolling back shortcut registration",
            "Successfully rolled back shortcut registration",
        ]);
    });

    it("tells the artist when the rollback fails too", async () => {
        const f = deps({ saveFails: true, register: (s) => (s === null ? "bus gone" : null) });
        await expect(changeQuickPaneShortcut(preferences, "CommandOrControl+K", f.d)).resolves.toBe("rollback-failed");
        expect(f.toasts).toEqual([["toast.error.shortcutRestoreFailed", "toast.error.shortcutRestoreDescription"]]);
        expect(f.log).toContain("Rollback failed - backend and preferences are out of sync");
    });

    it("does nothing before the preferences are loaded", async () => {
        const f = deps({});
        await expect(changeQuickPaneShortcut(undefined, "CommandOrControl+K", f.d)).resolves.toBe("not-loaded");
        expect(f.registered).toEqual([]);
    });
});

describe("settings panes", () => {
    it("lists the account pane only while signed in and falls back to General", () => {
        expect(visiblePanes(false)).toEqual(["general", "appearance", "about"]);
        expect(visiblePanes(true)).toEqual(["general", "appearance", "account", "about"]);
        expect(currentPane("account", false)).toBe("general");
        expect(currentPane("account", true)).toBe("account");
        expect(currentPane("about", false)).toBe("about");
    });
});
