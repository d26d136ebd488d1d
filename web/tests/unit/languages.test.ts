import { describe, expect, it, vi } from "vitest";

import { directionOf, pickLanguage } from "@/i18n/languages";

describe("language pick", () => {
    it.each([
        { saved: "de", locale: "fr-FR", language: "en", note: "Saved language not available, using English", asksLocale: false },
        { saved: "ar", locale: "fr-FR", language: "ar", note: "Language set from user preference", asksLocale: false },
        { saved: null, locale: "fr-CA", language: "fr", note: "Language set from system locale", asksLocale: true },
        { saved: null, locale: "AR-eg", language: "ar", note: "Language set from system locale", asksLocale: true },
        { saved: null, locale: "pt-BR", language: "en", note: "Language set to English (fallback)", asksLocale: true },
        { saved: null, locale: null, language: "en", note: "Language set to English (fallback)", asksLocale: true },
    ])("saved $saved, locale $locale → $language", async ({ saved, locale, language, note, asksLocale }) => {
        const readLocale = vi.fn(async () => locale);
        const pick = await pickLanguage(saved, readLocale);
        expect(pick.language).toBe(language);
        expect(pick.notes.map((n) => n.message)).toContain(note);
        expect(readLocale).toHaveBeenCalledTimes(asksLocale ? 1 : 0);
    });

    it.each([
        ["ar", "rtl"],
        ["he", "rtl"],
        ["fa", "rtl"],
        ["ur", "rtl"],
        ["ar-EG", "rtl"],
        ["en", "ltr"],
        ["fr", "ltr"],
        ["arn", "ltr"],
    ])("%s is written %s", (code, direction) => {
        expect(directionOf(code)).toBe(direction);
    });
});
