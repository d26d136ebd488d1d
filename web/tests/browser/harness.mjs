// What the browser test files share: the built pages served on 127.0.0.1, one Chromium for the file's tests,
// and pages opened on a scenario for the fake bridge with their script errors collected.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { serve } from "./server.mjs";

export const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const dist = path.join(webDir, "dist");
/** Where screenshots go. */
export const results = path.join(webDir, "test-results");
export const fakeBridge = fs.readFileSync(path.join(webDir, "tests/browser/fake-bridge.js"), "utf8");
/** An init script that notes each distinct look of the page frame by frame in `window.__LOOKS__` (looks.js). */
export const looksRecorder = fs.readFileSync(path.join(webDir, "tests/browser/looks.js"), "utf8");
/** A language's message table. */
export const table = (language) => JSON.parse(fs.readFileSync(path.join(webDir, `src/i18n/locales/${language}.json`), "utf8"));

const CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];

/**
 * Serves the built pages and starts Chromium before the calling file's tests, and stops both after them.
 * `open` makes a page in a fresh context: `scenario` is what the fake bridge answers; `storage` is put in local
 * storage once, before the first load, so a reload sees what the page itself stored since.
 */
export function browserHarness() {
    const harness = { browser: undefined, server: undefined, open };

    before(async () => {
        assert.ok(fs.existsSync(path.join(dist, "index.html")), "build the web interface first (npm run build)");
        fs.mkdirSync(results, { recursive: true });
        harness.server = await serve(dist);
        harness.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
    });

    after(async () => {
        await harness.browser?.close();
        harness.server?.close();
    });

    async function open(scenario = {}, { file = "index.html", viewport = { width: 1000, height: 700 }, colorScheme, storage = {}, permissions = [] } = {}) {
        const context = await harness.browser.newContext({ viewport, ...(colorScheme ? { colorScheme } : {}) });
        if (permissions.length > 0) await context.grantPermissions(permissions, { origin: harness.server.url });
        const page = await context.newPage();
        const problems = [];
        page.on("pageerror", (error) => problems.push(String(error)));
        page.on("console", (message) => {
            if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
        });
        await page.addInitScript(
            ({ scenario, storage }) => {
                window.__SCENARIO__ = scenario;
                if (!sessionStorage.getItem("seeded")) {
                    for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
                    sessionStorage.setItem("seeded", "1");
                }
            },
            { scenario, storage },
        );
        await page.addInitScript(fakeBridge);
        await page.goto(`${harness.server.url}/${file}`);
        return { page, context, problems };
    }

    return harness;
}
