// The sign-in screen as the page's own markup: rendered when the web interface is built (scripts/prerender.mjs),
// from the window's own component tree in the state its first render has for an artist nobody is signed in as, once
// per language. The page shows it with its first frame; the main script then draws the same screen over it
// (`take-over.ts`). Runs in Node only; nothing in the page imports it.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderToString } from "react-dom/server";
import { I18nextProvider } from "react-i18next";

import { App } from "@/App";
import { createLiveClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { DEFAULT_PREFERENCES, PREFERENCES_KEY } from "@/features/preferences/preferences-query";
import { createI18n } from "@/i18n/create-i18n";
import { SUPPORTED_LANGUAGES, type Language } from "@/i18n/languages";
import ar from "@/i18n/locales/ar.json";
import en from "@/i18n/locales/en.json";
import fr from "@/i18n/locales/fr.json";

const TABLES: Record<Language, Record<string, string>> = { en, fr, ar };

type ShellGlobal = { window?: unknown };

/** The window's first screen for an artist who is not signed in, in `language`, as HTML. */
export function renderSignIn(language: Language): string {
    const i18n = createI18n(TABLES);
    void i18n.changeLanguage(language);
    const queries = new QueryClient();
    // What the first render knows: the restore named no account, and the preferences name the language.
    queries.setQueryData(queryKeys.restore, null);
    queries.setQueryData(PREFERENCES_KEY, { ...DEFAULT_PREFERENCES, language });
    configureClient(createLiveClient);
    // The window's frame draws its controls inside the shell only; the markup is for the shell's window, with the
    // desktop's usual button layout (the page hides the prerendered controls when its layout differs).
    const global = globalThis as ShellGlobal;
    global.window = { __QUORVEL_IN_SHELL__: true };
    try {
        return renderToString(
            <QueryClientProvider client={queries}>
                <I18nextProvider i18n={i18n}>
                    <App />
                </I18nextProvider>
            </QueryClientProvider>,
        );
    } finally {
        delete global.window;
    }
}

/** The sign-in screen in every language of the interface. */
export function renderSignInScreens(): Record<Language, string> {
    return Object.fromEntries(SUPPORTED_LANGUAGES.map((language) => [language, renderSignIn(language)])) as Record<Language, string>;
}
