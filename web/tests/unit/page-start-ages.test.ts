/// <reference types="node" />
// The page's first script, over a returning artist's copy: the session list's number format is made while the page
// waits for its style sheet or font, in the locale the list formats its ages in, and never holds up a copy that can
// be drawn at once. (A file of its own: the script's listeners stay on the document, and this one sends its event.)
import fs from "node:fs";
import path from "node:path";

import { afterEach, describe, expect, it, vi } from "vitest";

// @ts-expect-error the build's plain-JavaScript plugin has no type declarations
import { compilePageScript } from "../../scripts/prerender.mjs";
import { LAST_SCREEN_KEY } from "@/features/startup/signed-in";
import { LAYOUT_SNAPSHOT_KEY } from "@/features/startup/layout-snapshot";
import { LANGUAGE_CHOICE_KEY } from "@/features/preferences/preferences-query";
import { intlLocale } from "@/lib/intl-locale";

const code: string = compilePageScript(fs.readFileSync(path.resolve(__dirname, "../../src/features/startup/page-start.ts"), "utf8"));

const RealNumberFormat = Intl.NumberFormat;

describe("the page's first script, while a returning artist's copy waits for its style sheet", () => {
    afterEach(() => {
        Intl.NumberFormat = RealNumberFormat;
        localStorage.clear();
        document.head.replaceChildren();
        document.body.replaceChildren();
    });

    it.each<[string, "en" | "fr" | "ar", boolean]>([
        ["English, the sheet still loading", "en", true],
        ["French, the sheet still loading", "fr", true],
        ["Arabic (Western digits), the sheet still loading", "ar", true],
        ["Arabic, the sheet and font already in", "ar", false],
    ])("makes the ages' number format only while it waits: %s", async (_name, language, sheetLoading) => {
        const made: unknown[][] = [];
        Intl.NumberFormat = function (...args: ConstructorParameters<typeof Intl.NumberFormat>) {
            made.push(args);
            return new RealNumberFormat(...args);
        } as unknown as typeof Intl.NumberFormat;
        // A link whose sheet is not in yet (the document has no style sheet object for it).
        if (sheetLoading) document.head.innerHTML = `<link rel="stylesheet" href="/assets/main.css">`;
        document.body.innerHTML = `<div id="root"></div><div id="first-screen"></div>`;
        localStorage.setItem(LAST_SCREEN_KEY, "layout");
        localStorage.setItem(LANGUAGE_CHOICE_KEY, language);
        localStorage.setItem(
            LAYOUT_SNAPSHOT_KEY,
            JSON.stringify({ language, dir: language === "ar" ? "rtl" : "ltr", html: `<div data-testid="session-list"><button>Shot 1</button></div>` }),
        );
        new Function(code)();
        document.dispatchEvent(new Event("readystatechange"));
        const ages = made.filter(([, options]) => (options as Intl.NumberFormatOptions | undefined)?.style === "unit");
        if (sheetLoading) expect(ages).toEqual([[intlLocale(language), { style: "unit", unit: "day", unitDisplay: "narrow" }]]);
        else expect(ages).toEqual([]);
        // Nothing to wait for: the copy is drawn as it was.
        if (!sheetLoading) await vi.waitFor(() => expect(document.querySelector("[data-snapshot]")).not.toBeNull());
    });
});
