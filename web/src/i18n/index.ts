// The message tables of the main page. English, the fallback, is compiled into the main script; French and
// Arabic are chunks of their own, loaded when the language is first chosen (or at start, when it was the last
// one shown). The tables live in ./locales; `npm run build` refuses to start when one is missing.
import en from "./locales/en.json";

import { createI18n } from "./create-i18n";

export const i18n = createI18n(
    { en },
    {
        fr: () => import("./locales/fr.json").then((table) => table.default),
        ar: () => import("./locales/ar.json").then((table) => table.default),
    },
);
export const t = i18n.t.bind(i18n);
