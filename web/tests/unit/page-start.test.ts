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

const source = fs.readFileSync(path.resolve(__dirname, "../../src/features/startup/page-start.ts"), "utf8");
const code: string = compilePageScript(source);

type Start = { stored?: Record<string, string>; languages?: string[]; systemDark?: boolean };

function runPageStart({ stored = {}, languages = ["en-US"], systemDark = false }: Start) {
    localStorage.clear();
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    const html = document.documentElement;
    html.className = "";
    html.removeAttribute("lang");
    html.removeAttribute("dir");
    delete html.dataset.firstScreen;
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("dark") && systemDark }));
    new Function(code)();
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
    ])("shows the sign-in screen in %s", (_name, start, expected) => {
        expect(runPageStart(start)).toMatchObject({ screen: "sign-in", ...expected });
    });

    it("leaves a returning artist's page to the main script", () => {
        expect(runPageStart({ stored: { [LAST_SCREEN_KEY]: "layout", [LANGUAGE_STORAGE_KEY]: "ar" } }).screen).toBeNull();
    });

    const kept = (fields: Record<string, unknown>) => JSON.stringify({ language: "ar", dir: "rtl", html: "<div></div>", ...fields });
    /** A kept copy whose stored text has exactly `chars` characters. */
    const keptOfSize = (chars: number) => {
        const empty = kept({ html: "<div></div>" });
        return kept({ html: `<div>${" ".repeat(chars - empty.length)}</div>` });
    };
    it.each<[string, string, { screen: string | null; language?: string; dir?: string }]>([
        ["the kept layout, in its language and direction", kept({}), { screen: "layout", language: "ar", dir: "rtl" }],
        ["a kept layout with an unknown direction, left to right", kept({ language: "fr", dir: "sideways" }), { screen: "layout", language: "fr", dir: "ltr" }],
        ["nothing for a language the interface lacks", kept({ language: "de" }), { screen: null }],
        ["nothing for a copy without its markup", kept({ html: 42 }), { screen: null }],
        ["nothing for a copy that is not JSON", "<div>", { screen: null }],
        ["nothing for a copy that is JSON null", "null", { screen: null }],
        ["a copy as large as the writer keeps", keptOfSize(LAYOUT_SNAPSHOT_MAX_CHARS), { screen: "layout", language: "ar" }],
        ["nothing for a copy larger than the writer keeps", keptOfSize(LAYOUT_SNAPSHOT_MAX_CHARS + 1), { screen: null }],
        ["nothing for a planted copy of megabytes", keptOfSize(4_500_000), { screen: null }],
    ])("draws for a returning artist %s", (_name, snapshot, expected) => {
        const start = runPageStart({ stored: { [LAST_SCREEN_KEY]: "layout", [LANGUAGE_STORAGE_KEY]: "en", [LAYOUT_SNAPSHOT_KEY]: snapshot } });
        expect(start).toMatchObject(expected);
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
