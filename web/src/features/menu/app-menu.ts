// The application menu, described as data for the shell's menu service. Accelerators are shown beside the
// items only: the page's own key handler owns those keys, so a shortcut fires once.
import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { invoke, listen, type UnlistenFn } from "@/bindings/shell";
import { isInterfaceLocked } from "@/features/lock/lock-store";
import { useUiStore } from "@/stores/ui-store";

export type MenuEntry =
    | { kind: "item"; id: string; text: string; acceleratorHint?: string }
    | { kind: "predefined"; item: string; text?: string }
    | { kind: "separator" }
    | { kind: "submenu"; text: string; items: MenuEntry[] };

export type MenuActions = Record<string, () => void>;
type Translate = (key: string, values?: Record<string, unknown>) => string;

const APP_NAME = "Quorvel";
const separator: MenuEntry = { kind: "separator" };

export function buildMenu(t: Translate, options: { platform: string; updatesEnabled: boolean }): MenuEntry[] {
    const app: MenuEntry[] = [{ kind: "item", id: "about", text: t("menu.about", { appName: APP_NAME }) }];
    if (options.updatesEnabled) app.push({ kind: "item", id: "check-for-updates", text: t("menu.checkForUpdates") });
    app.push(separator, { kind: "item", id: "preferences", text: t("menu.preferences"), acceleratorHint: "CmdOrCtrl+," });
    if (options.platform === "macos") {
        app.push(
            separator,
            { kind: "predefined", item: "Hide", text: t("menu.hide", { appName: APP_NAME }) },
            { kind: "predefined", item: "HideOthers", text: t("menu.hideOthers") },
            { kind: "predefined", item: "ShowAll", text: t("menu.showAll") },
        );
    }
    app.push(separator, { kind: "predefined", item: "Quit", text: t("menu.quit", { appName: APP_NAME }) });
    return [
        { kind: "submenu", text: APP_NAME, items: app },
        {
            kind: "submenu",
            text: t("menu.file"),
            items: [
                { kind: "item", id: "new-session", text: t("menu.newSession"), acceleratorHint: "CmdOrCtrl+N" },
                separator,
                { kind: "predefined", item: "CloseWindow" },
            ],
        },
        {
            kind: "submenu",
            text: t("menu.edit"),
            items: ["Undo", "Redo", null, "Cut", "Copy", "Paste", "SelectAll"].map((item) =>
                item === null ? separator : { kind: "predefined", item },
            ),
        },
        {
            kind: "submenu",
            text: t("menu.view"),
            items: [
                { kind: "item", id: "toggle-left-sidebar", text: t("menu.toggleLeftSidebar"), acceleratorHint: "CmdOrCtrl+1" },
                { kind: "item", id: "toggle-right-sidebar", text: t("menu.toggleRightSidebar"), acceleratorHint: "CmdOrCtrl+2" },
            ],
        },
        {
            kind: "submenu",
            text: t("menu.window"),
            items: [
                { kind: "predefined", item: "Minimize" },
                { kind: "predefined", item: "Maximize" },
                separator,
                { kind: "predefined", item: "Fullscreen" },
            ],
        },
        {
            kind: "submenu",
            text: t("menu.help"),
            items: [{ kind: "item", id: "set-up-apps", text: t("menu.setUpApps") }],
        },
    ];
}

export const MENU_EVENT = "quorvel://menu";

/** What each own item does; nothing while the required-update dialog holds the interface. */
export function menuActions(extra: { checkForUpdates(): void; openAppsSetup(): void }): MenuActions {
    const ui = () => useUiStore.getState();
    return {
        about: () => ui().openPreferences("about"),
        "check-for-updates": () => {
            ui().openPreferences("about");
            extra.checkForUpdates();
        },
        preferences: () => {
            logger.info("Preferences menu item clicked");
            ui().setPreferencesOpen(true);
        },
        "new-session": () => ui().setNewSessionOpen(true),
        "toggle-left-sidebar": () => {
            logger.info("Toggle Left Sidebar menu item clicked");
            ui().toggleLeftSidebar();
        },
        "toggle-right-sidebar": () => {
            logger.info("Toggle Right Sidebar menu item clicked");
            ui().toggleRightSidebar();
        },
        "set-up-apps": () => extra.openAppsSetup(),
    };
}

async function updatesEnabled(): Promise<boolean> {
    try {
        return (await commands.updateInfo()).enabled === true;
    } catch {
        return false;
    }
}

/** Builds the menu in the current language and sets it as the application menu; rejects on failure. */
export async function installAppMenu(t: Translate, platform: string): Promise<void> {
    try {
        const menu = buildMenu(t, { platform, updatesEnabled: await updatesEnabled() });
        await invoke("plugin:menu|set_as_app_menu", { items: menu });
        logger.info("Application menu built successfully");
    } catch (error) {
        logger.error("Failed to build application menu", { error: String(error) });
        throw error;
    }
}

/** Runs the action of each own item the shell reports as chosen. */
export function listenToMenu(actions: MenuActions): Promise<UnlistenFn> {
    return listen<{ id?: unknown }>(MENU_EVENT, (event) => {
        const id = event.payload?.id;
        if (typeof id !== "string" || isInterfaceLocked()) return;
        actions[id]?.();
    });
}
