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

/**
 * One i18next instance over flat tables: keys contain dots, so neither key nor namespace separators apply.
 * Values are inserted unescaped (React escapes when it renders); a placeholder with no value at all stays
 * as written.
 */
export function createI18n(tables: Record<string, Record<string, string>>): I18n {
    const resources: Resource = {};
    for (const [language, table] of Object.entries(tables)) resources[language] = { translation: table };
    const instance = i18next.createInstance();
    instance.on("languageChanged", applyDocumentLanguage);
    void instance.init({
        resources,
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
    return instance;
}
