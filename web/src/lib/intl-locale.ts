// The locale every number, date and relative time of the interface is formatted in. One rule for digits:
// Western digits in every language, so Arabic never mixes Arabic-Indic and Western digits on one screen.
export function intlLocale(language: string): string {
    const primary = language.split("-")[0].toLowerCase();
    return primary === "ar" ? `${language}-u-nu-latn` : language;
}
