// The message table of the main page: English, Arabic and French, compiled into the main script.
// The tables live in ./locales; `npm run build` refuses to start when one is missing.
import ar from "./locales/ar.json";
import en from "./locales/en.json";
import fr from "./locales/fr.json";

import { createI18n } from "./create-i18n";

export const TABLES: Record<string, Record<string, string>> = { en, ar, fr };
export const i18n = createI18n(TABLES);
export const t = i18n.t.bind(i18n);
