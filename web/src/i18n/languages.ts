// Which interface language to use and which way it is written. Pure, so the start-up rules are testable.

export const SUPPORTED_LANGUAGES = ["en", "ar", "fr"] as const;
export type Language = (typeof SUPPORTED_LANGUAGES)[number];
export const FALLBACK_LANGUAGE: Language = "en";

const RIGHT_TO_LEFT = new Set(["ar", "he", "fa", "ur"]);

export function isSupportedLanguage(code: unknown): code is Language {
    return typeof code === "string" && (SUPPORTED_LANGUAGES as readonly string[]).includes(code);
}

export function directionOf(code: string): "rtl" | "ltr" {
    return RIGHT_TO_LEFT.has(primarySubtag(code)) ? "rtl" : "ltr";
}

export function primarySubtag(locale: string): string {
    return locale.split("-")[0].toLowerCase();
}

/**
 * How the window reads the language saved in the preferences: null when none is saved, else the saved language when
 * the table has it, else English. The page's first script reads the same choice from the note the main script keeps
 * of it (preferences-query.ts), so both draw the window in one language.
 */
export function languageChoice(saved: string | null): Language | null {
    if (saved === null) return null;
    return isSupportedLanguage(saved) ? saved : FALLBACK_LANGUAGE;
}

export type LanguagePick = {
    language: Language;
    /** The log lines that explain the choice, in order. */
    notes: { level: "debug" | "info" | "warn"; message: string; context?: unknown }[];
};

/**
 * The saved language wins when the table has it; without one the system locale's primary subtag is used;
 * English otherwise. `readLocale` is asked only when nothing is saved.
 */
export async function pickLanguage(saved: string | null, readLocale: () => Promise<string | null>): Promise<LanguagePick> {
    const notes: LanguagePick["notes"] = [];
    if (saved !== null) {
        if (isSupportedLanguage(saved)) {
            notes.push({ level: "info", message: "Language set from user preference", context: { language: saved } });
            return { language: saved, notes };
        }
        notes.push({ level: "warn", message: "Saved language not available, using English", context: { saved } });
        return { language: FALLBACK_LANGUAGE, notes };
    }
    const locale = await readLocale();
    notes.push({ level: "debug", message: "Detected system locale", context: { locale } });
    if (locale) {
        const subtag = primarySubtag(locale);
        if (isSupportedLanguage(subtag)) {
            notes.push({ level: "info", message: "Language set from system locale", context: { language: subtag } });
            return { language: subtag, notes };
        }
        notes.push({ level: "debug", message: "System locale not available in translations", context: { locale } });
    }
    notes.push({ level: "info", message: "Language set to English (fallback)" });
    return { language: FALLBACK_LANGUAGE, notes };
}
