import { describe, expect, it, vi } from "vitest";

import { i18n } from "@/i18n";
import { createI18n } from "@/i18n/create-i18n";

describe("message table lookup", () => {
    it.each([
        { lng: "ar", key: "qo.setup.apps.found", count: 0, form: "qo.setup.apps.found_zero" },
        { lng: "ar", key: "qo.setup.apps.found", count: 2, form: "qo.setup.apps.found_two" },
        { lng: "ar", key: "qo.setup.apps.found", count: 5, form: "qo.setup.apps.found_few" },
        { lng: "ar", key: "qo.setup.apps.found", count: 11, form: "qo.setup.apps.found_many" },
    ])("$lng $key with count $count uses $form", ({ lng, key, count, form }) => {
        const text = i18n.getFixedT(lng)(key, { count });
        const table = i18n.getResource(lng, "translation", form) as string;
        expect(text).toBe(table.replaceAll("{{count}}", String(count)));
    });

    it("gives the Arabic zero text the table promises", () => {
        expect(i18n.getFixedT("ar")("qo.setup.apps.found", { count: 0 })).toBe("لم يُعثر على أي تطبيق.");
    });

    it("fills the English one form", () => {
        expect(i18n.getFixedT("en")("qo.setup.apps.found", { count: 1 })).toBe("Found 1 app.");
    });

    it.each(["qo.attachments.dropToAttach", "qo.attachments.pages", "qo.attachments.vertices"])("writes %s in Arabic for every count", (key) => {
        const ar = i18n.getFixedT("ar");
        const english = i18n.getFixedT("en");
        for (const count of [0, 1, 2, 3, 11, 100, 1000]) {
            const text = ar(key, { count, formatted: String(count) });
            expect(text, `count ${count}`).not.toBe(english(key, { count, formatted: String(count) }));
            expect(text, `count ${count}`).toMatch(/[\u0600-\u06FF]/);
        }
    });

    // In a right-to-left button the ellipsis sits at the left end, where it reads as a cut label.
    it.each(["qo.newSession.chooseFolder", "qo.apps.locate", "qo.apps.project.add", "qo.setup.scenes.change"])("writes the Arabic button %s without a trailing ellipsis", (key) => {
        expect(i18n.getFixedT("en")(key)).toMatch(/…$/);
        expect(i18n.getFixedT("ar")(key)).not.toMatch(/(…|\.\.\.)\s*$/);
    });

    it("shows an unknown key as itself unless a default is given", () => {
        const t = i18n.getFixedT("fr");
        expect(t("qo.plan.status.brand_new")).toBe("qo.plan.status.brand_new");
        expect(t("qo.plan.status.brand_new", { defaultValue: "Nouveau" })).toBe("Nouveau");
    });
});

describe("lookup rules on a small table", () => {
    const small = createI18n({
        en: { greet: "Hello {{name}} from {{place}}", "x_one": "one x", "x_other": "{{count}} xs", html: "{{v}}" },
        fr: { greet: "Bonjour {{name}}", "x_one": "un x", "x_other": "{{count}} x" },
        ar: { "x_zero": "لا شيء", "x_one": "واحد", "x_other": "{{count}}" },
    });

    it("keeps a placeholder with no value at all and empties one whose value is null", () => {
        expect(small.getFixedT("en")("greet", { name: null })).toBe("Hello  from {{place}}");
    });

    it("inserts values unescaped", () => {
        expect(small.getFixedT("en")("html", { v: "<b>&</b>" })).toBe("<b>&</b>");
    });

    it.each([
        { lng: "fr", count: 0, text: "un x" }, // French counts 0 as "one"
        { lng: "fr", count: 2, text: "2 x" },
        { lng: "ar", count: 0, text: "لا شيء" },
        { lng: "ar", count: 3, text: "3 xs" }, // no Arabic "_few": the English "_other", not the Arabic one
        { lng: "en", count: 0, text: "0 xs" },
    ])("$lng with count $count → $text", ({ lng, count, text }) => {
        expect(small.getFixedT(lng)("x", { count })).toBe(text);
    });

    it("switches the document direction with the language", async () => {
        await small.changeLanguage("ar");
        expect([document.documentElement.dir, document.documentElement.lang]).toEqual(["rtl", "ar"]);
        await small.changeLanguage("fr");
        expect([document.documentElement.dir, document.documentElement.lang]).toEqual(["ltr", "fr"]);
    });
});

describe("the quick pane's command in the Shortcut settings", () => {
    it.each(["en", "fr", "ar"])("names the command to bind, unchanged, in %s", (lng) => {
        const text = i18n.getFixedT(lng)("preferences.general.quickPaneShortcutCommand", { command: "quorvel --quick-pane" });
        expect(text.split("quorvel --quick-pane")).toHaveLength(2);
        expect(text).not.toContain("{{");
        if (lng !== "en") expect(text).not.toBe(i18n.getFixedT("en")("preferences.general.quickPaneShortcutCommand", { command: "quorvel --quick-pane" }));
    });
});

describe("tables loaded on first use", () => {
    it("loads a language's table once, when it is first chosen, and shows English until then", async () => {
        const load = vi.fn(async () => ({ greet: "Bonjour" }));
        const lazy = createI18n({ en: { greet: "Hello" } }, { fr: load });
        expect(lazy.getFixedT("fr")("greet")).toBe("Hello");
        expect(load).not.toHaveBeenCalled();
        await lazy.changeLanguage("fr");
        expect(lazy.t("greet")).toBe("Bonjour");
        await lazy.changeLanguage("en");
        await lazy.changeLanguage("fr");
        expect(load).toHaveBeenCalledTimes(1);
        expect(document.documentElement.lang).toBe("fr");
    });
});
