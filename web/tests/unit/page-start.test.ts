/// <reference types="node" />
// The page's first script, compiled as the build compiles it and run on a fresh document: which theme, language and
// screen it picks from what the page stored and what the system says.
import fs from "node:fs";
import path from "node:path";

import { afterEach, describe, expect, it, vi } from "vitest";

// @ts-expect-error the build's plain-JavaScript plugin has no type declarations
import { compilePageScript } from "../../scripts/prerender.mjs";
import { THEME_STORAGE_KEY } from "@/features/theme/theme-provider";
import { LANGUAGE_STORAGE_KEY } from "@/i18n/create-i18n";
import { LAST_SCREEN_KEY } from "@/features/startup/signed-in";
import { LAYOUT_SNAPSHOT_KEY, LAYOUT_SNAPSHOT_MAX_CHARS } from "@/features/startup/layout-snapshot";
import { LANGUAGE_CHOICE_KEY, noteLanguageChoice } from "@/features/preferences/preferences-query";
import { pickLanguage } from "@/i18n/languages";

const source = fs.readFileSync(path.resolve(__dirname, "../../src/features/startup/page-start.ts"), "utf8");
const code: string = compilePageScript(source);

/** `locale`: the system's locale as the shell hands it with the bridge (no bridge when absent: a plain browser). */
type Start = { stored?: Record<string, string>; languages?: string[]; locale?: string; systemDark?: boolean };

function runPageStart({ stored = {}, languages = ["en-US"], locale, systemDark = false }: Start) {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const html = document.documentElement;
    html.className = "";
    html.removeAttribute("lang");
    html.removeAttribute("dir");
    delete html.dataset.firstScreen;
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("dark") && systemDark }));
    if (locale === undefined) delete window.__QUORVEL_BRIDGE__;
    else window.__QUORVEL_BRIDGE__ = { systemLocale: locale } as unknown as typeof window.__QUORVEL_BRIDGE__;
    new Function(code)();
    delete window.__QUORVEL_BRIDGE__;
    return {
        theme: html.className,
        language: html.lang,
        dir: html.dir,
        screen: html.dataset.firstScreen ?? null,
    };
}

describe("the page's first script", () => {
    afterEach(() => {
        vi.unstubAllGlobals();
        localStorage.clear();
    });

    it.each<[string, Start, { language: string; dir: string }]>([
        ["the language the window last showed", { stored: { [LANGUAGE_STORAGE_KEY]: "fr" }, languages: ["ar"] }, { language: "fr", dir: "ltr" }],
        ["on a first start, the system's", { languages: ["ar-EG", "en"] }, { language: "ar", dir: "rtl" }],
        ["the first of the system's languages the interface has", { languages: ["de-DE", "fr-CA"] }, { language: "fr", dir: "ltr" }],
        ["English for an unknown stored language and system", { stored: { [LANGUAGE_STORAGE_KEY]: "xx" }, languages: ["de"] }, { language: "en", dir: "ltr" }],
        // As the main script picks it: the preferences' choice, else the shell's locale (the web view's languages may
        // say otherwise: they follow the web process's own locale set-up), else English.
        ["the artist's choice over the system's", { stored: { [LANGUAGE_CHOICE_KEY]: "fr", [LANGUAGE_STORAGE_KEY]: "ar" }, locale: "ar-EG" }, { language: "fr", dir: "ltr" }],
        ["the shell's locale when nothing is chosen", { stored: { [LANGUAGE_CHOICE_KEY]: "", [LANGUAGE_STORAGE_KEY]: "fr" }, locale: "ar-EG", languages: ["en-US"] }, { language: "ar", dir: "rtl" }],
        ["the shell's locale on a first start", { locale: "ar-EG", languages: ["en-US"] }, { language: "ar", dir: "rtl" }],
        ["English for a shell locale the interface lacks", { locale: "de-DE", languages: ["fr"] }, { language: "en", dir: "ltr" }],
        ["English for a chosen language the interface lacks", { stored: { [LANGUAGE_CHOICE_KEY]: "de" }, locale: "fr-FR" }, { language: "en", dir: "ltr" }],
    ])("shows the sign-in screen in %s", (_name, start, expected) => {
        expect(runPageStart(start)).toMatchObject({ screen: "sign-in", ...expected });
    });

    it("draws the first frame in the language the main script picks, whatever the preferences hold", async () => {
        for (const saved of [null, "", "fr", "fr-CA", "FR", "ar", "de"]) {
            const picked = await pickLanguage(saved, async () => "ar-EG");
            localStorage.clear();
            noteLanguageChoice(saved);
            const note = localStorage.getItem(LANGUAGE_CHOICE_KEY) ?? "";
            expect(runPageStart({ stored: { [LANGUAGE_CHOICE_KEY]: note }, locale: "ar-EG" }).language, `saved ${JSON.stringify(saved)}`).toBe(picked.language);
        }
    });

    it("draws a returning artist's copy only in the language the window will show", () => {
        // Last run in French, from the system's locale; the system is Arabic now and nothing is chosen.
        const french = kept({ language: "fr", dir: "ltr" });
        expect(runPageStart({ stored: returning(french, ""), locale: "ar-EG" })).toMatchObject({ screen: null, language: "ar", dir: "rtl" });
        expect(runPageStart({ stored: returning(french, ""), locale: "fr-CA" })).toMatchObject({ screen: "layout", language: "fr", dir: "ltr" });
    });

    it("leaves a returning artist's page to the main script", () => {
        expect(runPageStart({ stored: { [LAST_SCREEN_KEY]: "layout", [LANGUAGE_STORAGE_KEY]: "ar" } }).screen).toBeNull();
    });

    const kept = (fields: Record<string, unknown>) => JSON.stringify({ language: "ar", dir: "rtl", html: "<div></div>", ...fields });
    const returning = (snapshot: string, language = "ar") => ({ [LAST_SCREEN_KEY]: "layout", [LANGUAGE_CHOICE_KEY]: language, [LAYOUT_SNAPSHOT_KEY]: snapshot });
    /** A kept copy whose stored text has exactly `chars` characters. */
    const keptOfSize = (chars: number) => {
        const empty = kept({ html: "<div></div>" });
        return kept({ html: `<div>${" ".repeat(chars - empty.length)}</div>` });
    };
    it.each<[string, string, { screen: string | null; language?: string; dir?: string }]>([
        ["the kept layout, in its language and direction", kept({}), { screen: "layout", language: "ar", dir: "rtl" }],
        ["the direction of the language, whatever the copy says", kept({ dir: "sideways" }), { screen: "layout", language: "ar", dir: "rtl" }],
        ["nothing for a language the interface lacks", kept({ language: "de" }), { screen: null }],
        ["nothing for a copy in another language than the window's", kept({ language: "fr", dir: "ltr" }), { screen: null, language: "ar", dir: "rtl" }],
        ["nothing for a copy without its markup", kept({ html: 42 }), { screen: null }],
        ["nothing for a copy that is not JSON", "<div>", { screen: null }],
        ["nothing for a copy that is JSON null", "null", { screen: null }],
        ["a copy as large as the writer keeps", keptOfSize(LAYOUT_SNAPSHOT_MAX_CHARS), { screen: "layout", language: "ar" }],
        ["nothing for a copy larger than the writer keeps", keptOfSize(LAYOUT_SNAPSHOT_MAX_CHARS + 1), { screen: null }],
        ["nothing for a planted copy of megabytes", keptOfSize(4_500_000), { screen: null }],
    ])("draws for a returning artist %s", (_name, snapshot, expected) => {
        const start = runPageStart({ stored: returning(snapshot), locale: "en-US" });
        expect(start).toMatchObject(expected);
    });

    // An earlier build kept the sign-in form typed into after a sign-out as the copy: the password, on disk.
    it.each<[string, string]>([
        ["a password field with its value", `<section data-testid="sign-in"><form><input type="password" name="password" value="hunter2-secret"></form></section>`],
        ["an e-mail field", `<div><input type="email" value="ana@studio.test"></div>`],
        ["a text field's text", `<div><textarea>hunter2-secret</textarea></div>`],
        ["an editable box's text", `<div contenteditable="true">hunter2-secret</div>`],
        ["a choice", `<div><select><option selected>hunter2-secret</option></select></div>`],
        ["the sign-in screen alone", `<section data-testid="sign-in"><h1>Sign in</h1></section>`],
    ])("drops a stored copy holding %s from the profile instead of drawing it", (_name, html) => {
        const start = runPageStart({ stored: returning(kept({ html })), locale: "en-US" });
        expect(start.screen).toBeNull();
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
    });

    it("keeps a copy whose text fields are empty, and drops any copy once the window last showed the sign-in form", () => {
        const clean = kept({ html: `<div><textarea placeholder="Ask"></textarea><div contenteditable="true"></div></div>` });
        expect(runPageStart({ stored: returning(clean), locale: "en-US" }).screen).toBe("layout");
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBe(clean);
        const signedOut = { [LAST_SCREEN_KEY]: "sign-in", [LAYOUT_SNAPSHOT_KEY]: kept({ html: `<input type="password" value="hunter2-secret">` }) };
        expect(runPageStart({ stored: signedOut, locale: "en-US" }).screen).toBe("sign-in");
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
    });

    it.each<[string, Record<string, string>, string, string | null]>([
        ["a returning artist's start fetches the layout's chunk", { [LAST_SCREEN_KEY]: "layout" }, "/assets/signed-in-parts-Ab_9-x.js", "/assets/signed-in-parts-Ab_9-x.js"],
        ["a new artist's start leaves it for later", {}, "/assets/signed-in-parts-Ab_9-x.js", null],
        ["a name that is not the build's chunk is not fetched", { [LAST_SCREEN_KEY]: "layout" }, "https://elsewhere.example/x.js", null],
    ])("%s", (_name, stored, named, preloaded) => {
        const script = document.createElement("script");
        script.setAttribute("data-layout-chunk", named);
        document.head.append(script);
        try {
            runPageStart({ stored });
            const links = [...document.head.querySelectorAll<HTMLLinkElement>("link[rel=modulepreload]")];
            expect(links.map((link) => link.getAttribute("href"))).toEqual(preloaded === null ? [] : [preloaded]);
            for (const link of links) expect(link.crossOrigin).toBe("anonymous");
        } finally {
            script.remove();
            for (const link of document.head.querySelectorAll("link[rel=modulepreload]")) link.remove();
        }
    });

    it.each<[string | undefined, boolean, string]>([
        [undefined, false, "dark"],
        ["light", true, "light"],
        ["dark", false, "dark"],
        ["system", true, "dark"],
        ["system", false, "light"],
        ["nonsense", false, "dark"],
    ])("puts the stored theme %s (system dark: %s) on the document as %s", (theme, systemDark, expected) => {
        const stored: Record<string, string> = theme === undefined ? {} : { [THEME_STORAGE_KEY]: theme };
        expect(runPageStart({ stored, systemDark }).theme).toBe(expected);
    });
});
