import type { QueryClient } from "@tanstack/react-query";

import { logger } from "@/bindings/logger";
import { isInShell, osLocale } from "@/bindings/shell";
import { i18n } from "@/i18n";
import { FALLBACK_LANGUAGE, pickLanguage } from "@/i18n/languages";
import { useAppsStore } from "@/features/apps/apps-store";
import { installAppMenu, listenToMenu, menuActions } from "@/features/menu/app-menu";
import { registerPaletteCommands } from "@/features/palette/register";
import { platform } from "@/features/platform/platform";
import { preferencesQuery } from "@/features/preferences/preferences-query";
import { cleanupOldRecoveryFiles } from "@/features/recovery/recovery";
import { checkNow } from "@/features/updates/update-queries";

let started = false;

async function applyLanguage(saved: string | null): Promise<void> {
    try {
        const pick = await pickLanguage(saved, async () => {
            try {
                return await osLocale();
            } catch {
                return null;
            }
        });
        for (const note of pick.notes) logger[note.level](note.message, note.context);
        await i18n.changeLanguage(pick.language);
    } catch (error) {
        logger.error("Failed to initialize language", { error: String(error) });
        await i18n.changeLanguage(FALLBACK_LANGUAGE);
    }
}

let language: Promise<void> | null = null;

/**
 * Decides the window's language (the preferences' choice, else the system locale's, else English) and applies it,
 * its table loaded; once, from the start of the page's script, so the first render can already use it.
 */
export function startLanguage(client: QueryClient): Promise<void> {
    language ??= client.fetchQuery(preferencesQuery).then((preferences) => applyLanguage(preferences.language ?? null));
    return language;
}

async function languageAndMenu(client: QueryClient): Promise<void> {
    await startLanguage(client);
    if (!isInShell()) return;
    const name = await platform();
    void listenToMenu(
        menuActions({
            checkForUpdates: () => void checkNow(client),
            openAppsSetup: () => useAppsStore.getState().setSetupOpen(true),
        }),
    ).catch((error) => logger.warn("Failed to listen to the application menu", { error: String(error) }));
    try {
        await installAppMenu(i18n.t.bind(i18n), name);
        logger.debug("Application menu built");
    } finally {
        i18n.on("languageChanged", () => {
            logger.info("Language changed, rebuilding menu");
            installAppMenu(i18n.t.bind(i18n), name).catch((error) =>
                logger.error("Failed to rebuild menu on language change", { error: String(error) }),
            );
        });
    }
}

/** What the main window does once when its application component first renders. */
export function startOnce(client: QueryClient): void {
    if (started) return;
    started = true;
    logger.info("🚀 Frontend application starting up");
    registerPaletteCommands(client);
    logger.debug("Command system initialized");
    void languageAndMenu(client).catch((error) =>
        logger.warn("Failed to initialize language or menu", { error: String(error) }),
    );
    if (isInShell()) void cleanupOldRecoveryFiles();
    logger.info("App environment", { isDev: false, mode: "production" });
}
