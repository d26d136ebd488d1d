import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { toast } from "sonner";

import { type AppPreferences, commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { t } from "@/i18n";
import { languageChoice } from "@/i18n/languages";

export const PREFERENCES_KEY = ["preferences"] as const;
export const DEFAULT_PREFERENCES: AppPreferences = {
    theme: "dark",
    quick_pane_shortcut: null,
    language: null,
    run_notifications: true,
};

/**
 * Where the page notes the artist's language choice from the preferences, as the window reads it (`languageChoice`:
 * a language of the table, or "" for none), so the next start's first script (page-start.ts) draws its first frame
 * in the language this script will pick, without a reading of its own.
 */
export const LANGUAGE_CHOICE_KEY = "quorvel.languageChoice";

export function noteLanguageChoice(saved: string | null): void {
    try {
        localStorage.setItem(LANGUAGE_CHOICE_KEY, languageChoice(saved) ?? "");
    } catch {
        // Storage refused: the next start's first frame goes by the language last shown.
    }
}

export async function loadPreferences(): Promise<AppPreferences> {
    const result = await commands.loadPreferences();
    if (result.status === "error") {
        logger.warn("Failed to load preferences, using defaults", { error: result.error });
        return DEFAULT_PREFERENCES;
    }
    logger.info("Preferences loaded successfully");
    noteLanguageChoice(result.data.language);
    return result.data;
}

export const preferencesQuery = {
    queryKey: PREFERENCES_KEY,
    queryFn: loadPreferences,
    staleTime: 5 * 60_000,
    gcTime: 10 * 60_000,
};

export function usePreferences() {
    return useQuery(preferencesQuery);
}

export function useSavePreferences() {
    const client = useQueryClient();
    return useMutation({
        // A failed save already told the artist; a retry would toast twice and roll back late.
        retry: false,
        // Saves run one after the other, so quick changes (the theme choices under the arrow keys) land in order.
        scope: { id: "save-preferences" },
        mutationFn: async (preferences: AppPreferences) => {
            const result = await commands.savePreferences(preferences);
            if (result.status === "error") {
                logger.error("Failed to save preferences", { error: result.error });
                toast.error(t("toast.error.preferencesSaveFailed"), { description: result.error });
                throw new Error(result.error);
            }
            logger.info("Preferences saved successfully");
            return preferences;
        },
        onSuccess: (saved) => {
            noteLanguageChoice(saved.language);
            client.setQueryData(PREFERENCES_KEY, saved);
            logger.info("Preferences cache updated");
        },
    });
}
