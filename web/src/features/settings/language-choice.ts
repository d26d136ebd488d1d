// The language chosen in the Appearance pane: what to store and which table to show.
import { type Language, isSupportedLanguage, primarySubtag } from "@/i18n/languages";

export type LanguageChoice = "system" | Language;

/** null is stored for "system", so the system's locale keeps deciding at every start. */
export function storedLanguage(choice: LanguageChoice): Language | null {
    return choice === "system" ? null : choice;
}

/** The language to show now: the choice itself, or for "system" the locale's primary subtag when the table has it. */
export async function languageToShow(choice: LanguageChoice, readLocale: () => Promise<string | null>): Promise<Language> {
    if (choice !== "system") return choice;
    const subtag = primarySubtag((await readLocale()) ?? "en");
    return isSupportedLanguage(subtag) ? subtag : "en";
}
