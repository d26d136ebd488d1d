import i18next, { type i18n as I18n, type Resource } from "i18next";

import { directionOf, FALLBACK_LANGUAGE, SUPPORTED_LANGUAGES } from "./languages";

export const LANGUAGE_STORAGE_KEY = "quorvel-language";

/** Applies a language's direction and code to the document element, and leaves it for the quick pane. */
export function applyDocumentLanguage(code: string): void {
    if (typeof document === "undefined") return;
    document.documentElement.dir = directionOf(code);
    document.documentElement.lang = code;
    try {
        localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
    } catch {
        // Without storage the quick pane stays in English.
    }
}

/** Loads one language's table when it is first needed. */
export type TableLoader = () => Promise<Record<string, string>>;

/**
 * One i18next instance over flat tables: keys contain dots, so neither key nor namespace separators apply.
 * Values are inserted unescaped (React escapes when it renders); a placeholder with no value at all stays
 * as written. `tables` are there at once; a language in `loaders` is loaded when it is first asked for
 * (`changeLanguage` and `loadLanguages` wait for it).
 */
export function createI18n(tables: Record<string, Record<string, string>>, loaders: Record<string, TableLoader> = {}): I18n {
    const resources: Resource = {};
    for (const [language, table] of Object.entries(tables)) resources[language] = { translation: table };
    const instance = i18next.createInstance();
    instance.use({
        type: "backend",
        init() {},
        read(language: string, _namespace: string, callback: (error: unknown, table: Record<string, string> | null) => void) {
            const load = loaders[language];
            if (!load) return callback(null, {});
            load().then(
                (table) => callback(null, table),
                (error: unknown) => callback(error, null),
            );
        },
    });
    void instance.init({
        resources,
        partialBundledLanguages: true,
        lng: FALLBACK_LANGUAGE,
        fallbackLng: FALLBACK_LANGUAGE,
        supportedLngs: [...SUPPORTED_LANGUAGES],
        keySeparator: false,
        nsSeparator: false,
        returnNull: false,
        returnEmptyString: false,
        initAsync: false,
        interpolation: { escapeValue: false, skipOnVariables: true },
    });
    // Only a language chosen after this initial English one reaches the document: the page's own first screen is
    // in the window's last language (page-start.ts) and must not turn English, or lose its stored language, while the
    // main script's modules are evaluated.
    instance.on("languageChanged", applyDocumentLanguage);
    return instance;
}
