import { describe, expect, it, vi } from "vitest";

import ar from "@/i18n/locales/ar.json";
import en from "@/i18n/locales/en.json";
import fr from "@/i18n/locales/fr.json";

import { layoutCommands, transcriptCommands, windowCommands } from "@/features/palette/palette-commands";
import { CommandRegistry, type CommandContext, groupCommands, shortcutHint } from "@/features/palette/registry";
import { useUiStore } from "@/stores/ui-store";

const context: CommandContext = { openPreferences: vi.fn(), showToast: vi.fn() };
const FRENCH: Record<string, string> = {
    "commands.showLeftSidebar.label": "Afficher la barre latérale gauche",
    "commands.hideLeftSidebar.label": "Masquer la barre latérale gauche",
    "commands.newSession.label": "Nouvelle session",
};
const english = (key: string) => key.replace(/^commands\./, "").replace(/\.(label|description)$/, " $1");
const french = (key: string) => FRENCH[key] ?? "—";

function filled() {
    const registry = new CommandRegistry();
    registry.register(layoutCommands);
    registry.register(windowCommands);
    registry.register(transcriptCommands);
    return registry;
}

describe("palette registry", () => {
    it("lists every available command for a blank search, transcripts excluded without a session", () => {
        useUiStore.setState({ leftSidebarVisible: true, rightSidebarVisible: false });
        const ids = filled().available(context, "   ", english).map((c) => c.id);
        expect(ids).toEqual([
            "hide-left-sidebar",
            "show-right-sidebar",
            "new-session",
            "open-apps",
            "open-preferences",
            "window-close",
            "window-minimize",
            "window-toggle-maximize",
            "window-fullscreen",
            "window-exit-fullscreen",
        ]);
    });

    it("finds one of each show/hide pair for 'sidebar'", () => {
        useUiStore.setState({ leftSidebarVisible: false, rightSidebarVisible: true });
        const ids = filled().available(context, "Sidebar", english).map((c) => c.id);
        expect(ids).toEqual(["show-left-sidebar", "hide-right-sidebar"]);
    });

    it("finds a command by its label in the interface language", () => {
        useUiStore.setState({ leftSidebarVisible: true });
        expect(filled().available(context, "barre latérale", french).map((c) => c.id)).toEqual(["hide-left-sidebar"]);
        expect(filled().available(context, "nouvelle", french).map((c) => c.id)).toEqual(["new-session"]);
    });

    it("puts the commands named by the search before those that only mention it, so Enter picks the named one", () => {
        useUiStore.setState({ leftSidebarVisible: true, rightSidebarVisible: true });
        // New Session's description speaks of apps in every language; the Apps command is named so.
        const cases: [Record<string, string>, string][] = [
            [en, "apps"],
            [fr, "applications"],
            [ar, "التطبيقات"],
        ];
        for (const [table, search] of cases) {
            const translate = (key: string) => (table as Record<string, string>)[key] ?? key;
            const found = filled().available(context, search, translate);
            expect(found.map((c) => c.id)).toEqual(["open-apps", "new-session"]);
            expect(groupCommands(found)[0].commands[0].id).toBe("open-apps");
        }
    });

    it("names the settings as every other place does, so the start of that word finds them first", () => {
        const cases: [Record<string, string>, string][] = [
            [en, "set"],
            [fr, "régl"],
            [ar, "إعداد"],
        ];
        for (const [table, search] of cases) {
            const translate = (key: string) => table[key] ?? key;
            const label = translate("commands.openPreferences.label").toLowerCase();
            for (const name of ["preferences.title", "qo.sidebar.settings", "titlebar.settings"]) expect(label).toContain(table[name].toLowerCase());
            expect(filled().available(context, search, translate)[0]?.id).toBe("open-preferences");
        }
    });

    it("does not trim the search text", () => {
        expect(filled().available(context, " session ", french)).toEqual([]);
    });

    it("runs, refuses and reports failures", async () => {
        const registry = filled();
        useUiStore.setState({ leftSidebarVisible: true });
        expect(await registry.run("nope", context)).toEqual({ success: false, error: "Command 'nope' not found" });
        expect(await registry.run("show-left-sidebar", context)).toEqual({
            success: false,
            error: "Command 'show-left-sidebar' is not available",
        });
        expect(await registry.run("hide-left-sidebar", context)).toEqual({ success: true });
        expect(useUiStore.getState().leftSidebarVisible).toBe(false);
        registry.register([
            { id: "boom", labelKey: "x", descriptionKey: "y", execute: () => Promise.reject(new Error("disk full")) },
            { id: "quiet", labelKey: "x", descriptionKey: "y", execute: () => Promise.reject(new Error("")) },
        ]);
        expect(await registry.run("boom", context)).toEqual({ success: false, error: "Failed to execute command 'boom': disk full" });
        expect(await registry.run("quiet", context)).toEqual({ success: false, error: "Failed to execute command 'quiet': Unknown error" });
    });

    it("replaces a command registered again under the same id", async () => {
        const registry = new CommandRegistry();
        const first = vi.fn();
        const second = vi.fn();
        registry.register([{ id: "a", labelKey: "k", descriptionKey: "d", execute: first }]);
        registry.register([{ id: "a", labelKey: "k", descriptionKey: "d", execute: second }]);
        await registry.run("a", context);
        expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    });

    it("groups in order of first appearance, ungrouped under other", () => {
        const groups = groupCommands([...windowCommands.slice(0, 1), ...layoutCommands.slice(4, 6)]);
        expect(groups.map((g) => [g.group, g.commands.map((c) => c.id)])).toEqual([
            ["other", ["window-close"]],
            ["sessions", ["new-session"]],
            ["navigation", ["open-apps"]],
        ]);
    });

    it.each([
        ["⌘1", "linux", "Ctrl+1"],
        ["⌘+W", "windows", "Ctrl+W"],
        ["⌘,", "macos", "⌘,"],
        ["F11", "linux", "F11"],
    ])("shows the hint %s on %s as %s", (hint, platform, shown) => {
        expect(shortcutHint(hint, platform)).toBe(shown);
    });

    it("reports a failing window command as an error toast with the reason", async () => {
        window.__QUORVEL_BRIDGE__ = {
            invoke: () => Promise.reject(new Error("")),
            registerCallback: () => 1,
            unregisterCallback: () => {},
        };
        const showToast = vi.fn();
        const registry = filled();
        expect(await registry.run("window-close", { ...context, showToast })).toEqual({ success: true });
        expect(showToast).toHaveBeenCalledWith("Failed to close window: Unknown error", "error");
        delete window.__QUORVEL_BRIDGE__;
    });
});
