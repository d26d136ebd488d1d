// Browser tests of the built pages: Debian's Chromium driven by playwright-core, the pages served from
// 127.0.0.1 with the app's content security policy, and a fake native bridge injected before any script.
// Screenshots of the frame (en/fr/ar × dark/light) and the load timing go to web/test-results/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { builtSession, openBuiltSession } from "./scenarios.mjs";
import { serve } from "./server.mjs";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const dist = path.join(webDir, "dist");
const results = path.join(webDir, "test-results");
const fakeBridge = fs.readFileSync(path.join(webDir, "tests/browser/fake-bridge.js"), "utf8");
const table = (language) => JSON.parse(fs.readFileSync(path.join(webDir, `src/i18n/locales/${language}.json`), "utf8"));

const CHROMIUM_FLAGS = [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
];

let browser;
let server;

before(async () => {
    assert.ok(fs.existsSync(path.join(dist, "index.html")), "build the web interface first (npm run build)");
    fs.mkdirSync(results, { recursive: true });
    server = await serve(dist);
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: CHROMIUM_FLAGS });
});

after(async () => {
    await browser?.close();
    server?.close();
});

/** Collects script errors, policy violations and failed requests (the favicon the pages never name aside). */
function watchProblems(page, problems) {
    page.on("console", (message) => {
        if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("response", (response) => {
        const url = new URL(response.url());
        if (response.status() >= 400 && url.pathname !== "/favicon.ico") problems.push(`${response.status()} ${url.pathname}`);
    });
}

/** Opens the main page with a scenario for the fake bridge; collects console errors and CSP violations. */
async function open(scenario = {}, { storage = {}, colorScheme = "dark" } = {}) {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme });
    const page = await context.newPage();
    const problems = [];
    watchProblems(page, problems);
    await page.addInitScript(
        ({ scenario, storage }) => {
            window.__SCENARIO__ = scenario;
            if (!sessionStorage.getItem("seeded")) {
                for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
                sessionStorage.setItem("seeded", "1");
            }
            document.addEventListener("securitypolicyviolation", (event) =>
                console.error(`CSP violation: ${event.violatedDirective} ${event.blockedURI}`),
            );
        },
        { scenario, storage },
    );
    await page.addInitScript(fakeBridge);
    await page.goto(`${server.url}/index.html`);
    return { page, context, problems };
}

const calls = (page, command) =>
    page.evaluate((command) => window.__FAKE__.calls.filter((call) => call.command === command), command);

describe("main page", () => {
    it("loads under the content security policy with its fonts and without the 3D viewer", async () => {
        const { page, context, problems } = await open(builtSession(), { storage: openBuiltSession });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.evaluate(() => document.fonts.ready);
        const fonts = await page.evaluate(() => ({
            sans: document.fonts.check('13px "Geist Variable"'),
            family: getComputedStyle(document.body).fontFamily,
        }));
        assert.ok(fonts.sans, "Geist is loaded");
        assert.match(fonts.family, /^"Geist Variable"/);
        assert.ok(!server.requests.some((file) => file.includes("ModelViewer")), "the viewer is not loaded at start");
        assert.equal(await page.getByTestId("open-model-viewer").count(), 0, "no debug button opens the viewer");
        await page.getByTestId("inspector-asset").click();
        await page.getByTestId("file-preview").waitFor();
        assert.deepEqual(problems.filter((text) => !text.includes("WebGL")), []);
        await context.close();
    });

    it("turns right-to-left in Arabic and back to left-to-right in English", async () => {
        for (const [language, dir] of [["ar", "rtl"], ["en", "ltr"], ["fr", "ltr"]]) {
            const { page, context } = await open({ preferences: { language } });
            await page.waitForFunction((language) => document.documentElement.lang === language, language);
            assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
            await context.close();
        }
    });

    it("opens in the stored theme and takes the preferences' theme once they load", async () => {
        const { page, context } = await open(
            { preferences: { theme: "dark" }, held: ["load_preferences"] },
            { storage: { "ui-theme": "light" } },
        );
        const classes = () => page.evaluate(() => document.documentElement.className);
        assert.match(await classes(), /\blight\b/);
        assert.doesNotMatch(await classes(), /\bdark\b/);
        await page.evaluate(() => window.__FAKE__.release("load_preferences"));
        await page.waitForFunction(() => document.documentElement.classList.contains("dark"), null, { timeout: 5000 });
        assert.doesNotMatch(await classes(), /\blight\b/);
        await context.close();
    });

    it("finds a palette command by its French label", async () => {
        const french = table("fr")["commands.hideLeftSidebar.label"];
        const { page, context } = await open({ preferences: { language: "fr" } });
        await page.waitForFunction(() => document.documentElement.lang === "fr");
        await page.getByTestId("three-panel-layout").waitFor();
        await page.keyboard.press("Control+k");
        await page.getByTestId("command-palette").waitFor();
        await page.keyboard.type(french);
        await page.getByTestId("palette-item-hide-left-sidebar").waitFor();
        assert.equal(await page.locator("[cmdk-item]").count(), 1);
        await page.keyboard.press("Enter");
        await page.getByTestId("command-palette").waitFor({ state: "detached" });
        const layout = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvel-layout")));
        assert.equal(layout.state.leftSidebarVisible, false);
        await context.close();
    });

    it("fires a shortcut once and gives the menu its accelerators as hints only", async () => {
        const { page, context } = await open();
        await page.getByTestId("three-panel-layout").waitFor();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "plugin:menu|set_as_app_menu"));
        await page.keyboard.press("Control+1");
        // Toggled once it is stored hidden; a second toggle would show it again within the next moments.
        await page.waitForFunction(() => JSON.parse(localStorage.getItem("quorvel-layout"))?.state.leftSidebarVisible === false, null, { timeout: 5000 }).catch(() => {});
        await page.waitForTimeout(200);
        const layout = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvel-layout")));
        assert.equal(layout.state.leftSidebarVisible, false, "Ctrl+1 toggled the sidebar exactly once");
        await page.keyboard.press("Control+n");
        await page.getByTestId("new-session-dialog").waitFor();
        const [menu] = await calls(page, "plugin:menu|set_as_app_menu");
        const text = JSON.stringify(menu.args.items);
        assert.ok(!text.includes('"accelerator"'), "the menu binds no keys of its own");
        assert.ok(text.includes('"acceleratorHint":"CmdOrCtrl+1"'));
        assert.ok(!text.includes('"HideOthers"'), "no macOS-only items on Linux");
        await context.close();
    });

    it("shows the crash screen and writes a crash record when rendering fails", async () => {
        const { page, context } = await open({ preferences: { language: "fr" }, updateInfo: { enabled: true } });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.waitForFunction(() => document.documentElement.lang === "fr");
        // A malformed event: an object where the version text belongs makes rendering fail.
        await page.evaluate(() => window.__FAKE__.push("quorvel://update", { phase: "ready", version: { not: "text" } }));
        await page.getByTestId("crash-screen").waitFor();
        assert.ok((await page.getByTestId("crash-screen").textContent()).includes(table("fr")["crash.title"]));
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "save_emergency_data"));
        const [save] = await calls(page, "save_emergency_data");
        assert.match(save.args.filename, /^crash-\d+$/);
        assert.equal(save.args.data.timestamp, Number(save.args.filename.slice("crash-".length)));
        assert.ok(save.args.data.crashInfo.error.length > 0);
        assert.equal(save.args.data.url, `${server.url}/index.html`);
        await context.close();
    });

    it("squares the corners of a full-screen window outside macOS only", async () => {
        for (const [platform, square] of [["linux", true], ["macos", false]]) {
            const { page, context } = await open({ fullscreen: true, platform });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "plugin:os|platform"));
            if (square) await page.waitForFunction(() => document.documentElement.classList.contains("square-corners"));
            else await page.waitForTimeout(300);
            assert.equal(await page.evaluate(() => document.documentElement.classList.contains("square-corners")), square);
            await context.close();
        }
    });

    it("cleans up old recovery files at start", async () => {
        const { page, context } = await open();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "cleanup_old_recovery_files"));
        await context.close();
    });
});

describe("quick pane page", () => {
    it("loads under the policy and sends its text to the main window", async () => {
        const context = await browser.newContext({ viewport: { width: 500, height: 72 } });
        const page = await context.newPage();
        const problems = [];
        watchProblems(page, problems);
        await page.addInitScript(fakeBridge);
        await page.goto(`${server.url}/quick-pane.html`);
        await page.locator("input").fill("  add a chair  ");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "dismiss_quick_pane"));
        const [sent] = await calls(page, "plugin:event|emit");
        assert.deepEqual(sent.args, { event: "quick-pane-submit", payload: { text: "add a chair" } });
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("screenshots and timing", () => {
    it("keeps a screenshot of the frame in each language and theme and records the time to first paint", async () => {
        const timings = {};
        for (const language of ["en", "fr", "ar"]) {
            for (const theme of ["dark", "light"]) {
                const { page, context } = await open({ preferences: { language, theme } }, { storage: { "ui-theme": theme } });
                await page.getByTestId("three-panel-layout").waitFor();
                await page.waitForFunction((language) => document.documentElement.lang === language, language);
                await page.evaluate(() => document.fonts.ready);
                const firstPaint = () =>
                    page.evaluate(() => {
                        const entry = performance.getEntriesByName("first-contentful-paint")[0];
                        return entry ? Math.round(entry.startTime) : null;
                    });
                                const frameShown = () =>
                    page.evaluate(() => {
                        const entry = performance.getEntriesByName("quorvel-frame-shown")[0];
                        return entry ? Math.round(entry.startTime) : null;
                    });
                // The first load in a fresh browser context, then a reload of the same page.
                const cold = { firstContentfulPaint: await firstPaint(), frameShownBy: await frameShown() };
                await page.reload();
                await page.getByTestId("three-panel-layout").waitFor();
                const warm = { firstContentfulPaint: await firstPaint(), frameShownBy: await frameShown() };
                await page.waitForFunction((language) => document.documentElement.lang === language, language);
                await page.evaluate(() => document.fonts.ready);
                timings[`${language}-${theme}`] = { cold, warm };
                await page.screenshot({ path: path.join(results, `frame-${language}-${theme}.png`) });
                const rawKeys = await page.evaluate(() =>
                    (document.body.innerText.match(/\b(?:qo|commands|menu|crash|titlebar|preferences)\.[A-Za-z]+\.[\w.-]+/g) ?? []),
                );
                assert.deepEqual(rawKeys, [], `no raw message keys in ${language}`);
                await context.close();
            }
        }
        fs.writeFileSync(path.join(results, "first-paint.json"), `${JSON.stringify(timings, null, 2)}\n`);
    });
});

describe("sign-in screen", () => {
    const signedOut = (extra = {}) => ({ account: null, ...extra });

    it("shows the form when nobody is signed in and signs in with the e-mail trimmed", async () => {
        const { page, context, problems } = await open(signedOut());
        await page.locator('[data-testid="sign-in"][data-mode="sign-in"]').waitFor();
        assert.equal(await page.getByTestId("three-panel-layout").count(), 0);
        await page.waitForFunction(() => localStorage.getItem("quorvel.lastFirstScreen") === "sign-in");
        await page.getByTestId("auth-footer").getByText("https://api.quorvel.test").waitFor();
        await page.locator("#auth-email").fill("  ada@studio.test  ");
        await page.locator("#auth-password").fill(" pass word ");
        await page.keyboard.press("Enter");
        await page.getByTestId("three-panel-layout").waitFor();
        // The next start is a returning artist's: its first module asks for the layout's list and code.
        await page.waitForFunction(() => localStorage.getItem("quorvel.lastFirstScreen") === "layout");
        const logins = await calls(page, "auth_login");
        assert.deepEqual(logins.map((c) => c.args), [{ email: "ada@studio.test", password: " pass word " }]);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("verifies a pasted code by itself and signs in after registering", async () => {
        const { page, context } = await open(signedOut());
        await page.getByText(table("en")["qo.auth.toRegister"]).click();
        await page.locator('[data-testid="sign-in"][data-mode="register"]').waitFor();
        await page.locator("#auth-email").fill(" new@studio.test ");
        await page.locator("#auth-password").fill("longenough");
        await page.keyboard.press("Enter");
        await page.locator('[data-testid="sign-in"][data-mode="verify"]').waitFor();
        assert.ok((await page.getByTestId("auth-note").textContent()).includes("new@studio.test"));
        await page.locator("#auth-code").focus();
        await page.evaluate(() => {
            const data = new DataTransfer();
            data.setData("text/plain", "12 34-56 78");
            document.querySelector("#auth-code").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        });
        // Chromium's headless paste event does not insert text by itself; insertText is what a real paste does.
        if ((await page.locator("#auth-code").inputValue()) === "") await page.keyboard.insertText("12 34-56 78");
        await page.getByTestId("three-panel-layout").waitFor();
        assert.deepEqual((await calls(page, "auth_register")).map((c) => c.args), [{ email: "new@studio.test", password: "longenough" }]);
        assert.deepEqual((await calls(page, "auth_verify_email")).map((c) => c.args), [{ registrationId: "reg-1", code: "123456" }]);
        assert.deepEqual((await calls(page, "auth_login")).map((c) => c.args), [{ email: "new@studio.test", password: "longenough" }]);
        await context.close();
    });

    it("sends nothing for five digits and Enter", async () => {
        const { page, context } = await open(signedOut());
        await page.getByText(table("en")["qo.auth.toRegister"]).click();
        await page.locator("#auth-email").fill("new@studio.test");
        await page.locator("#auth-password").fill("longenough");
        await page.keyboard.press("Enter");
        await page.locator("#auth-code").waitFor();
        await page.locator("#auth-code").pressSequentially("12a345");
        assert.equal(await page.locator("#auth-code").inputValue(), "12345");
        assert.ok(await page.getByRole("button", { name: table("en")["qo.auth.submit.verify"] }).isDisabled());
        await page.keyboard.press("Enter");
        await page.waitForTimeout(200);
        assert.deepEqual(await calls(page, "auth_verify_email"), []);
        await context.close();
    });

    it("shows an unreachable restore above a working form", async () => {
        const error = { kind: "http", message: "Service unavailable", status: 503, code: null, details: [] };
        const { page, context } = await open({ errors: { auth_restore: error } });
        const banner = page.getByTestId("restore-failed");
        await banner.waitFor();
        assert.ok((await banner.textContent()).includes(table("en")["qo.session.unreachable"]));
        assert.ok((await banner.textContent()).includes("Service unavailable"));
        await page.locator("#auth-email").fill("ada@studio.test");
        await page.locator("#auth-password").fill("secret");
        await page.getByRole("button", { name: table("en")["qo.auth.submit.sign-in"] }).click();
        await page.getByTestId("three-panel-layout").waitFor();
        await context.close();
    });

    it("shows the error line of a wrong password and keeps the fields", async () => {
        const error = { kind: "unauthorized", message: "Invalid credentials", status: 401, code: null, details: [] };
        const { page, context } = await open(signedOut({ errors: { auth_login: error } }));
        await page.locator("#auth-email").fill("ada@studio.test");
        await page.locator("#auth-password").fill("wrong");
        await page.keyboard.press("Enter");
        await page.getByTestId("auth-error").getByText(table("en")["qo.auth.errors.credentials"]).waitFor();
        assert.equal(await page.locator("#auth-password").inputValue(), "wrong");
        await context.close();
    });

    it("warns a signed-in user while the server cannot be reached", async () => {
        const error = { kind: "network", message: "Connection refused", status: null, code: null, details: [] };
        const { page, context } = await open({ errors: { api_request: error } });
        await page.getByTestId("three-panel-layout").waitFor();
        const banner = page.getByTestId("connection-banner");
        await banner.waitFor({ timeout: 10_000 });
        assert.ok((await banner.textContent()).includes(table("en")["qo.session.unreachableHint"]));
        // The session list is asked for first, at start; the banner follows the devices request.
        const requests = await calls(page, "api_request");
        const devices = requests.find((call) => call.args.path.startsWith("/v1/devices"));
        assert.deepEqual(devices?.args, { method: "GET", path: "/v1/devices?limit=100", body: null });
        // The banner sits below the main area, at the window's foot; the panel headers stay at the top.
        const [bar, layout] = [await banner.boundingBox(), await page.getByTestId("three-panel-layout").boundingBox()];
        assert.ok(bar.y >= layout.y + layout.height - 1, `banner at ${bar.y}, layout ${layout.y}+${layout.height}`);
        assert.equal(Math.round(bar.y + bar.height), 700);
        await context.close();
    });

    it("says by the composer why a message could not be sent while the server cannot be reached, keeping the draft", async () => {
        for (const language of ["en", "ar"]) {
            const strings = table(language);
            const session = { id: "s-1", title: "Cliff study", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
            const { page, context, problems } = await open(
                { preferences: { language }, api: { sessions: [session] } },
                { storage: { "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-1" }, version: 0 }) } },
            );
            const field = page.getByTestId("composer-field");
            await field.waitFor();
            // The server goes away while the session is open.
            await page.evaluate(() => {
                window.__SCENARIO__.errors = { api_request: { kind: "network", message: "Can't reach the Quorvel API.", status: null, code: null, details: [] } };
            });
            await field.fill("Make it foggy");
            await page.keyboard.press("Enter");
            const failure = page.getByTestId("composer-failure");
            await failure.waitFor();
            assert.equal(await failure.innerText(), strings["qo.auth.errors.network"], language);
            assert.equal(await failure.getAttribute("role"), "alert");
            assert.equal(await field.inputValue(), "Make it foggy", language);
            await page.screenshot({ path: path.join(results, `composer-unreachable-${language}.png`) });
            // Sending again starts afresh: the line goes until this attempt has failed too.
            await page.getByTestId("composer-send").click();
            await page.waitForFunction(() => window.__FAKE__.calls.filter((c) => c.command === "api_request" && c.args.path.endsWith("/messages")).length === 2);
            await failure.waitFor();
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("signs out from the account menu back to an empty sign-in form without restoring again", async () => {
        const { page, context, problems } = await open();
        await page.getByTestId("three-panel-layout").waitFor();
        await page.getByTestId("account-menu").click();
        await page.getByTestId("sign-out").click();
        await page.locator('[data-testid="sign-in"][data-mode="sign-in"]').waitFor();
        await page.waitForFunction(() => localStorage.getItem("quorvel.lastFirstScreen") === "sign-in");
        assert.equal(await page.locator("#auth-email").inputValue(), "");
        assert.equal(await page.locator("#auth-password").inputValue(), "");
        assert.equal((await calls(page, "auth_logout")).length, 1);
        assert.equal((await calls(page, "auth_restore")).length, 1);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.client), "live");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("says why after the session expired, and gives the same account its session and draft back", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const strings = table(language);
            const account = { id: "acc-1", email: "artist@example.com", role: "member" };
            const session = { id: "s-0", title: "Cliff study", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
            const { page, context, problems } = await open({ preferences: { language }, api: { sessions: [session] }, answers: { auth_login: account } });
            await page.waitForFunction((language) => document.documentElement.lang === language, language);
            await page.getByTestId("session-row").filter({ hasText: "Cliff study" }).click();
            await page.getByTestId("composer-field").fill("Make the cliffs taller");
            await page.evaluate(() => window.__FAKE__.push("quorvel://session-expired", null));
            const note = page.getByTestId("auth-note");
            await note.waitFor();
            assert.equal(await note.textContent(), strings["qo.auth.expired"], language);
            await page.evaluate(() => document.fonts.ready);
            await page.screenshot({ path: path.join(results, `sign-in-expired-${language}.png`) });
            await page.locator("#auth-email").fill("artist@example.com");
            await page.locator("#auth-password").fill("secret");
            await page.keyboard.press("Enter");
            await page.getByTestId("three-panel-layout").waitFor();
            assert.equal(await page.getByTestId("composer-field").inputValue(), "Make the cliffs taller", language);
            assert.deepEqual(problems, [], language);
            await context.close();
        }
    });

    it("keeps a screenshot of each mode in each language", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const { page, context } = await open(signedOut({ preferences: { language } }));
            await page.waitForFunction((language) => document.documentElement.lang === language, language);
            const strings = table(language);
            await page.locator('[data-testid="sign-in"][data-mode="sign-in"]').waitFor();
            await page.evaluate(() => document.fonts.ready);
            await page.screenshot({ path: path.join(results, `sign-in-${language}.png`) });
            await page.getByText(strings["qo.auth.toRegister"]).click();
            await page.locator('[data-testid="sign-in"][data-mode="register"]').waitFor();
            await page.screenshot({ path: path.join(results, `register-${language}.png`) });
            await page.locator("#auth-email").fill("mira@northlight-studio.com");
            await page.locator("#auth-password").fill("longenough");
            await page.keyboard.press("Enter");
            await page.locator('[data-testid="sign-in"][data-mode="verify"]').waitFor();
            await page.screenshot({ path: path.join(results, `verify-${language}.png`) });
            // The address reads left to right on one line, whatever the language's direction.
            const address = await page.getByTestId("auth-note-email").evaluate((e) => ({
                text: e.textContent,
                lines: e.getClientRects().length,
                direction: getComputedStyle(e).direction,
            }));
            assert.deepEqual(address, { text: "mira@northlight-studio.com", lines: 1, direction: "ltr" }, language);
            const rawKeys = await page.evaluate(() => document.body.innerText.match(/\bqo\.[A-Za-z]+\.[\w.-]+/g) ?? []);
            assert.deepEqual(rawKeys, [], `no raw message keys in ${language}`);
            await context.close();
        }
    });
});

describe("apps page and first-run setup", () => {
    const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    const install = (executable, extra = {}) => ({ version: "4.2", executable, location: executable, source: "standard", supported: true, ...extra });
    const report = {
        apps: [
            { id: "maya", name: "Maya", vendor: "Autodesk", installs: [], chosen: null, searched: ["/usr/autodesk"], enabled: true },
            { id: "blender", name: "Blender", vendor: "Blender Foundation", installs: [install("/opt/blender-4.2/blender"), install("/opt/blender-3.6/blender", { version: "3.6" })], chosen: null, searched: [], enabled: true },
            { id: "houdini", name: "Houdini", vendor: "SideFX", installs: [install("/opt/hfs/bin/houdini", { version: "20.5" })], chosen: null, searched: [], enabled: false },
            { id: "nuke", name: "Nuke", vendor: "Foundry", installs: [], chosen: "/gone/Nuke15", searched: [], enabled: true },
        ],
        origin: "helper",
    };
    const setupStatus = (seen) => ({ setup_seen: seen, notice_seen: seen, approval_policy: "ask", projects_root: "/home/artist/Quorvel" });
    const passed = { ok: true, id: "blender", version: "4.2", seconds: 3.6, preview: png, reason: null };
    const answers = (extra = {}) => ({
        apps_list: report,
        app_icon: png,
        setup_status: setupStatus(true),
        workspace_list: { workspaces: [], active_id: null, application_paths: {} },
        apps_test: passed,
        ...extra,
    });
    it("shows each application's state and acts on its row", async () => {
        const en = table("en");
        const { page, context, problems } = await open({ api: { sessions: [{ id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() }] }, answers: answers(), stages: { apps_test: ["starting_app", "warming_up", "checking"] } });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.getByTestId("nav-apps").click();
        const rows = page.getByTestId("app-rows");
        await page.locator('[data-testid="app-row-blender"][data-state="ready"]').waitFor();
        assert.equal(await page.getByTestId("app-row-houdini").getAttribute("data-state"), "off");
        assert.equal(await page.getByTestId("app-row-maya").getAttribute("data-state"), "not_found");
        assert.equal(await page.getByTestId("app-row-nuke").getAttribute("data-state"), "problem");
        assert.ok((await page.getByTestId("app-row-nuke").textContent()).includes(en["qo.apps.problem.location_missing"].replace("{{app}}", "Nuke")));
        await page.getByTestId("app-icon-blender").waitFor();
        assert.equal((await calls(page, "app_icon"))[0].args.location, "/opt/blender-4.2/blender");

        const chooser = page.getByLabel(en["qo.apps.version"].replace("{{app}}", "Blender"));
        assert.equal((await chooser.innerText()).trim(), "4.2");
        await chooser.click();
        const choices = page.getByRole("menuitemradio");
        assert.deepEqual(await choices.allInnerTexts(), ["4.2\n/opt/blender-4.2/blender", "3.6\n/opt/blender-3.6/blender"]);
        assert.equal(await choices.first().getAttribute("aria-checked"), "true");
        await choices.filter({ hasText: "/opt/blender-3.6/blender" }).click();
        await page.getByTestId("app-row-houdini").getByText(en["qo.apps.turnOn"]).click();
        // Only a pinned executable can be let go: Nuke's is, Blender's isn't.
        await page.getByLabel(en["qo.apps.more"].replace("{{app}}", "Nuke")).click();
        await page.getByRole("menuitem", { name: en["qo.apps.useNewest"] }).click();
        await page.getByLabel(en["qo.apps.more"].replace("{{app}}", "Blender")).click();
        assert.equal(await page.getByRole("menuitem", { name: en["qo.apps.useNewest"] }).count(), 0);
        await page.getByRole("menuitem", { name: en["qo.apps.test"], exact: true }).click();
        await page.getByTestId("app-row-blender").getByText(en["qo.apps.testPassed"].replace("{{seconds}}", "4")).waitFor();
        assert.deepEqual((await calls(page, "apps_choose")).map((c) => c.args), [
            { id: "blender", executable: "/opt/blender-3.6/blender" },
            { id: "nuke", executable: null },
        ]);
        assert.deepEqual((await calls(page, "apps_set_enabled")).map((c) => c.args), [{ id: "houdini", enabled: true }]);
        assert.equal((await calls(page, "apps_test"))[0].args.id, "blender");
        await rows.waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("opens the setup for a new account, tests an app and starts working", async () => {
        const en = table("en");
        const { page, context, problems } = await open({
            api: { sessions: [], devices: [] },
            answers: answers({
                setup_status: setupStatus(false),
                device_ensure: { id: "dev-1", name: "studio", registered_now: true },
                workspace_create: { id: "w-1", path: "/home/artist/Quorvel/first-project", name: "First project", user_id: "acc-1", last_used_at: 1, approval_policy: "ask" },
                setup_mark_seen: setupStatus(true),
            }),
            stages: { apps_test: ["starting_app", "saving"] },
        });
        await page.getByTestId("setup-screen").waitFor();
        // The frameless window keeps its title bar, with its controls, while the setup is open.
        const close = page.getByTestId("title-bar").getByTestId("window-close");
        await close.waitFor();
        assert.equal(await close.getAttribute("aria-label"), en["titlebar.closeWindow"]);
        await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
        await page.locator('[data-testid="setup-app-houdini"][data-state="off"]').waitFor();
        await page.getByTestId("setup-next").click();
        await page.locator('[data-testid="setup-screen"][data-step="1"]').waitFor();
        // The example is the approval card itself, for the first ready application.
        const example = page.getByTestId("approval-example");
        await example.getByText(en["qo.tool.approvalTitle"].replace("{{app}}", "Blender")).waitFor();
        await example.getByText(en["qo.tool.approvalPrompt"]).waitFor();
        await example.getByText(en["qo.tool.deny"]).click();
        await page.getByText(en["qo.setup.scenes.denied"]).waitFor();
        assert.ok((await page.getByTestId("projects-root").innerText()).includes("/home/artist/Quorvel"));
        await page.getByTestId("setup-next").click();
        await page.locator('[data-testid="setup-screen"][data-step="2"]').waitFor();
        await page.getByText(en["qo.setup.try.button"].replace("{{app}}", "Blender")).click();
        await page.getByTestId("setup-preview").waitFor();
        // The first project folder is made when Start working uses it, not on continuing: put off, it stayed empty.
        assert.deepEqual(await calls(page, "workspace_create"), []);
        await page.getByTestId("setup-start").click();
        await page.getByTestId("setup-screen").waitFor({ state: "detached" });
        // Start working made the first project folder and started the helper on it.
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "executor_start"));
        assert.deepEqual((await calls(page, "workspace_select")).map((c) => c.args), [{ id: "w-1" }]);
        assert.equal((await calls(page, "workspace_create")).length, 1);
        await page.getByTestId("session-row").filter({ hasText: en["qo.setup.firstSession"] }).waitFor();
        const posts = (await calls(page, "api_request")).filter((c) => c.args.method === "POST");
        assert.deepEqual(posts.map((c) => c.args.body), [{ title: en["qo.setup.firstSession"], device_id: "dev-1", workspace_id: "w-1" }]);
        assert.deepEqual((await calls(page, "setup_set_approval_default")).map((c) => c.args), [{ policy: "ask" }]);
        assert.deepEqual((await calls(page, "setup_mark_seen")).map((c) => c.args.what), ["setup", "notice"]);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("explains a failed setup test only when it found a problem", async () => {
        const en = table("en");
        for (const [reason, explained] of [["cancelled", false], ["not_found", false], ["timed_out", true]]) {
            const { page, context } = await open({
                api: { sessions: [], devices: [] },
                answers: answers({ setup_status: setupStatus(false), apps_test: { ...passed, ok: false, preview: null, reason } }),
            });
            await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
            await page.getByTestId("setup-next").click();
            await page.getByTestId("setup-next").click();
            const button = page.getByText(en["qo.setup.try.button"].replace("{{app}}", "Blender"));
            await button.click();
            await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "apps_test"));
            await page.waitForFunction(() => !document.querySelector('[data-testid="setup-test"] svg.animate-spin, button:disabled svg.animate-spin'));
            await page.waitForTimeout(200);
            assert.equal(await page.getByText(en["qo.setup.try.failedHint"]).count(), explained ? 1 : 0, reason);
            await context.close();
        }
    });

    it("explains a missing helper on the setup and the apps page and lets the setup go on", async () => {
        const reason = "This build of Quorvel can't work in your apps. Install the current Quorvel release.";
        for (const language of ["en", "fr", "ar"]) {
            const messages = table(language);
            const { page, context, problems } = await open({
                preferences: { language },
                api: { sessions: [] },
                errors: { apps_list: { kind: "executor", message: reason, status: null, code: null, details: [] } },
                answers: answers({ setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }),
            });
            await page.getByTestId("setup-screen").waitFor();
            // Every row stops looking, the reason shows once, and the setup offers to go on without apps.
            await page.getByTestId("scan-failure").getByText(reason).waitFor();
            const states = await page.getByTestId("setup-apps").locator("li").evaluateAll((rows) => rows.map((row) => row.dataset.state));
            assert.deepEqual(states, ["unavailable", "unavailable", "unavailable", "unavailable", "unavailable"], language);
            assert.equal(await page.getByText(messages["qo.apps.looking"]).count(), 0, language);
            assert.equal(await page.getByText(messages["qo.apps.locateAny"]).count(), 0, language);
            const next = page.getByTestId("setup-next");
            assert.equal(await next.isEnabled(), true, language);
            assert.equal((await next.innerText()).trim(), messages["qo.setup.apps.withoutApps"], language);
            await page.screenshot({ path: path.join(results, `setup-no-helper-${language}.png`) });
            await next.click();
            await page.locator('[data-testid="setup-screen"][data-step="1"]').waitFor();
            await page.getByTestId("setup-next").click();
            await page.getByText(messages["qo.setup.try.noApps"]).waitFor();
            await page.keyboard.press("Escape");
            await page.getByTestId("three-panel-layout").waitFor();
            // The page says why as well, and does not send the artist to a Reconnect that can't be pressed.
            await page.getByTestId("nav-apps").click();
            await page.getByTestId("scan-failure").getByText(reason).waitFor();
            assert.equal(await page.getByText(messages["qo.apps.scanFailed"]).count(), 0, language);
            assert.equal(await page.locator('[data-testid^="app-row-"][data-state="looking"]').count(), 0, language);
            await page.screenshot({ path: path.join(results, `apps-no-helper-${language}.png`) });
            assert.deepEqual(problems, [], language);
            await context.close();
        }
    });

    it("folds a long list of searched folders when no app is found", async () => {
        const en = table("en");
        const places = Array.from({ length: 30 }, (_, i) => `/opt/place-${i}/bin`);
        const none = { origin: "helper", apps: report.apps.map((app) => ({ ...app, installs: [], chosen: null, enabled: true, searched: places })) };
        const { page, context, problems } = await open({
            api: { sessions: [] },
            answers: answers({ apps_list: none, setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }),
        });
        const searched = page.getByTestId("searched-places");
        await searched.waitFor();
        const summary = en["qo.apps.searched"].replace("{{places}}", "\u2068/opt/place-0/bin\u2069, \u2068/opt/place-1/bin\u2069, \u2068/opt/place-2/bin\u2069, …");
        assert.equal((await searched.locator("summary").innerText()).trim(), summary);
        assert.equal(await searched.locator("li").first().isVisible(), false, "the whole list waits to be opened");
        await searched.locator("summary").click();
        assert.equal(await searched.locator("li").count(), 30);
        assert.equal(await searched.locator("li").first().isVisible(), true);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("marks the setup seen without showing it when the account has sessions", async () => {
        const { page, context } = await open({
            api: { sessions: [{ id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() }] },
            answers: answers({ setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }),
        });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "setup_mark_seen"));
        assert.equal(await page.getByTestId("setup-screen").count(), 0);
        await context.close();
    });

    it("closes the setup on Escape after a click on its text has put the focus on the main region", async () => {
        const { page, context, problems } = await open({
            api: { sessions: [], devices: [] },
            answers: answers({ setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }),
        });
        const setup = page.getByTestId("setup-screen");
        await setup.waitFor();
        await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
        // A click on the setup's plain text gives the focus to the main region around it.
        await setup.locator("h2").first().click();
        await page.waitForFunction(() => document.activeElement?.tagName === "MAIN");
        await page.keyboard.press("Escape");
        await setup.waitFor({ state: "detached" });
        assert.deepEqual((await calls(page, "setup_mark_seen")).map((c) => c.args.what), ["setup", "notice"]);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("lists the account's computers, this one first, and the project folders that can be chosen", async () => {
        const en = table("en");
        const created_at = new Date().toISOString();
        const oldSession = { id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at };
        const devices = [
            { id: "dev-9", name: "Render box", created_at, workspace_id: null },
            { id: "dev-1", name: "studio-ws", created_at, workspace_id: "w-1" },
        ];
        const executor = { state: "connected", workspace_id: "w-1", device_id: "dev-1", applications: [], pending_approvals: [] };
        const folder = (id, name, available) => ({ id, name, path: `/home/artist/${name}`, user_id: "acc-1", last_used_at: 0, approval_policy: "ask", available });
        const workspaces = { workspaces: [folder("w-1", "Cliffs", true), folder("w-2", "Gone", false)], active_id: "w-1", application_paths: {} };
        const { page, context, problems } = await open({ api: { sessions: [oldSession], devices }, executor, answers: answers({ workspace_list: workspaces }) });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.getByTestId("nav-apps").click();
        // A folder that is not available can't be chosen; each shows its name, then its path isolated left to right.
        const options = page.getByLabel(en["qo.apps.project.folder"]).locator("option");
        await options.first().waitFor({ state: "attached" });
        assert.deepEqual(await options.evaluateAll((list) => list.map((o) => [o.textContent, o.disabled])), [
            ["Cliffs — \u2066/home/artist/Cliffs\u2069", false],
            ["Gone — \u2066/home/artist/Gone\u2069", true],
        ]);
        // The chosen folder's whole path shows under the choice, which cuts long ones.
        assert.equal(await page.getByTestId("project-path").innerText(), "/home/artist/Cliffs");
        const computers = page.getByTestId("your-computers");
        await computers.getByTestId("computer-dev-1").waitFor();
        assert.deepEqual(await computers.locator("li").evaluateAll((rows) => rows.map((row) => row.dataset.testid)), ["computer-dev-1", "computer-dev-9"]);
        const own = await computers.getByTestId("computer-dev-1").innerText();
        assert.ok(own.includes("studio-ws") && own.includes(en["qo.apps.computers.thisOne"]) && own.includes(en["qo.inspector.connected"]), own);
        const other = await computers.getByTestId("computer-dev-9").innerText();
        assert.ok(other.includes(en["qo.inspector.offline"]) && !other.includes(en["qo.apps.computers.thisOne"]), other);
        // The online dot takes the success colour of the theme: a real colour, not the transparent default.
        const dot = await computers.getByTestId("computer-dev-1").locator(".bg-success").evaluate((node) => getComputedStyle(node).backgroundColor);
        assert.notEqual(dot, "rgba(0, 0, 0, 0)");
        assert.equal(await computers.getByText(en["qo.apps.computers.none"]).count(), 0);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("applies a picked folder, and nothing after a cancelled pick", async () => {
        const en = table("en");
        const oldSession = { id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
        const executor = { state: "connected", workspace_id: "w-1", device_id: "dev-1", applications: [], pending_approvals: [] };
        const folder = (id, name) => ({ id, name, path: `/home/artist/${name}`, user_id: "acc-1", last_used_at: 0, approval_policy: "ask", available: true });
        const workspaces = { workspaces: [folder("w-1", "Cliffs")], active_id: "w-1", application_paths: {} };
        for (const [picked, applied] of [[null, false], [folder("w-2", "Dunes"), true]]) {
            const { page, context } = await open({ api: { sessions: [oldSession], devices: [] }, executor, answers: answers({ workspace_list: workspaces, workspace_pick: picked, executor_start: executor }) });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.getByTestId("nav-apps").click();
            await page.getByRole("button", { name: en["qo.apps.project.add"] }).click();
            await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "workspace_pick"));
            // The apply request restarts the helper through a reconnect, which starts it.
            if (applied) await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "executor_start"));
            else await page.waitForTimeout(1000);
            assert.equal((await calls(page, "executor_start")).length, applied ? 1 : 0, JSON.stringify(picked));
            await context.close();
        }
    });

    it("shows the steps available once the catalog has arrived, even when it declares none", async () => {
        const en = table("en");
        const oldSession = { id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
        const base = { state: "connected", workspace_id: "w-1", device_id: "dev-1", applications: [], pending_approvals: [], advertised_operations: 0, declared_operations: 0, restarts: 0 };
        for (const [catalog, shown] of [[null, null], ["sha-1", "0 of 0"]]) {
            const executor = { ...base, catalog_digest: catalog };
            const { page, context } = await open({ api: { sessions: [oldSession], devices: [] }, executor, answers: answers() });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.getByTestId("nav-apps").click();
            await page.getByRole("button", { name: en["qo.apps.trouble.title"] }).click();
            const rows = page.getByTestId("troubleshooting").locator("dt");
            await rows.first().waitFor();
            const labels = await rows.allInnerTexts();
            const at = labels.indexOf(en["qo.apps.trouble.steps"]);
            assert.equal(at >= 0 ? await page.getByTestId("troubleshooting").locator("dd").nth(at).innerText() : null, shown, String(catalog));
            await context.close();
        }
    });

    it("says so when the account has no computers yet", async () => {
        const en = table("en");
        const oldSession = { id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
        const { page, context } = await open({ api: { sessions: [oldSession], devices: [] }, answers: answers() });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.getByTestId("nav-apps").click();
        await page.getByTestId("your-computers").getByText(en["qo.apps.computers.none"]).waitFor();
        await context.close();
    });

    it("fits the new-session dialog at 1000×700 and keeps paths, commands and labels whole in each language", async () => {
        const oldSession = { id: "s-0", title: "Old", device_id: null, workspace_id: "w-remote", created_at: new Date().toISOString() };
        const executor = { state: "connected", workspace_id: "w-1", device_id: "dev-1", applications: [], pending_approvals: [] };
        const root = "/home/artist-with-a-long-name/Documents/Quorvel";
        const folder = { id: "w-1", name: "First project", path: `${root}/first-project`, user_id: "acc-1", last_used_at: 0, approval_policy: "ask", available: true };
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const { page, context, problems } = await open({
                preferences: { language },
                api: { sessions: [oldSession], devices: [] },
                executor,
                answers: answers({ workspace_list: { workspaces: [folder], active_id: "w-1", application_paths: {} }, setup_status: { ...setupStatus(true), projects_root: root } }),
            });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.waitForFunction((language) => document.documentElement.lang === language, language);

            // Everything in the new-session dialog lies inside it.
            await page.getByTestId("nav-new-session").click();
            const dialog = page.getByTestId("new-session-dialog");
            await dialog.getByTestId("choose-folder").waitFor();
            await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=folder-choice] option")].some((o) => o.textContent.includes("Quorvel")));
            const outside = await dialog.evaluate((box) => {
                const edge = box.getBoundingClientRect();
                return [...box.querySelectorAll("*")]
                    .map((node) => [node.dataset.testid ?? node.tagName, node.getBoundingClientRect()])
                    .filter(([, rect]) => rect.width > 0 && (rect.left < edge.left - 0.5 || rect.right > edge.right + 0.5))
                    .map(([name, rect]) => `${name} ${Math.round(rect.left)}–${Math.round(rect.right)} in ${Math.round(edge.left)}–${Math.round(edge.right)}`);
            });
            assert.deepEqual(outside, [], language);
            // Its folder choice names the projects folder by its end, and the text fits the closed choice.
            const choiceText = (select) => {
                const text = select.selectedOptions[0].textContent;
                const style = getComputedStyle(select);
                const context = document.createElement("canvas").getContext("2d");
                context.font = style.font;
                const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
                return { text, fits: context.measureText(text).width <= room };
            };
            const newFolder = await dialog.getByTestId("folder-choice").evaluate(choiceText);
            assert.deepEqual(newFolder, { text: texts["qo.newSession.newFolder"].replace("{{folder}}", "\u2066…/Documents/Quorvel\u2069"), fits: true }, language);
            await page.screenshot({ path: path.join(results, `new-session-${language}.png`) });
            await page.keyboard.press("Escape");
            await dialog.waitFor({ state: "detached" });

            // The project chooser cuts a long path at its start, so its end (the folder itself) shows.
            await page.getByTestId("nav-apps").click();
            const chooser = page.getByLabel(texts["qo.apps.project.folder"]);
            await chooser.locator("option").first().waitFor({ state: "attached" });
            const chosen = await chooser.evaluate(choiceText);
            assert.match(chosen.text, /^First project — \u2066…\/.*\/first-project\u2069$/, language);
            assert.equal(chosen.fits, true, `${language}: ${chosen.text}`);
            await page.getByTestId("project-section").screenshot({ path: path.join(results, `apps-project-${language}.png`) });

            // The shortcut hint keeps the command on one line.
            await page.keyboard.press("Control+Comma");
            const command = page.getByTestId("quick-pane-shortcut-command").locator("code");
            await command.waitFor();
            assert.equal(await command.innerText(), "quorvel --quick-pane");
            assert.equal(await command.evaluate((code) => code.getClientRects().length), 1, language);
            await page.getByTestId("quick-pane-shortcut-command").screenshot({ path: path.join(results, `shortcut-hint-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("says on the inspector's card what a ready computer without apps can do, as the apps page does", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const strings = table(language);
            const session = { id: "s-here", title: "Cliff study", device_id: "dev-1", workspace_id: "w-1", created_at: new Date().toISOString() };
            const executor = { state: "connected", workspace_id: "w-1", device_id: "dev-1", applications: [], pending_approvals: [] };
            const none = { origin: "helper", apps: report.apps.map((app) => ({ ...app, installs: [], chosen: null, enabled: true, searched: ["/opt"] })) };
            const workspaces = { workspaces: [{ id: "w-1", name: "Cliffs", path: "/home/artist/Cliffs", user_id: "acc-1", last_used_at: 0, approval_policy: "ask", available: true }], active_id: "w-1", application_paths: {} };
            const { page, context, problems } = await open({ preferences: { language }, api: { sessions: [session], devices: [] }, executor, answers: answers({ apps_list: none, workspace_list: workspaces }) });
            await page.getByTestId("session-row").filter({ hasText: "Cliff study" }).click();
            const card = page.getByTestId("computer-card");
            await card.getByTestId("computer-apps").waitFor();
            assert.equal(await card.getByTestId("computer-apps").textContent(), strings["qo.inspector.demoWorkspace"], language);
            assert.ok((await card.innerText()).includes(strings["qo.computer.state.ready"]), language);
            await page.evaluate(() => document.fonts.ready);
            await page.screenshot({ path: path.join(results, `inspector-no-apps-${language}.png`) });
            await page.getByTestId("nav-apps").click();
            await page.getByText(strings["qo.apps.noneFound"]).waitFor();
            assert.deepEqual(problems, [], language);
            await context.close();
        }
    });

    it("keeps screenshots of the setup and the page in each language", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const { page, context } = await open({ preferences: { language }, api: { sessions: [] }, answers: answers({ setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }) });
            await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
            await page.locator('[data-testid="setup-app-nuke"]:not([data-state="looking"])').waitFor();
            await page.screenshot({ path: path.join(results, `setup-${language}.png`) });
            await page.getByTestId("setup-next").click();
            await page.getByTestId("projects-root").waitFor();
            await page.screenshot({ path: path.join(results, `setup-scenes-${language}.png`) });
            await page.keyboard.press("Escape");
            await page.getByTestId("three-panel-layout").waitFor();
            await page.getByTestId("nav-apps").click();
            await page.locator('[data-testid="app-row-blender"][data-state="ready"]').waitFor();
            await page.screenshot({ path: path.join(results, `apps-${language}.png`) });
            await context.close();
        }
    });
});

describe("quick pane keys", () => {
    it("hides on Escape and on a blank Enter, keeping the text and sending nothing", async () => {
        const context = await browser.newContext({ viewport: { width: 500, height: 72 } });
        const page = await context.newPage();
        await page.addInitScript(fakeBridge);
        await page.goto(`${server.url}/quick-pane.html`);
        const field = page.locator("input");
        await field.fill("half a thought");
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "dismiss_quick_pane"));
        assert.equal(await field.inputValue(), "half a thought");
        await field.fill("   ");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => window.__FAKE__.calls.filter((c) => c.command === "dismiss_quick_pane").length === 2);
        assert.equal(await field.inputValue(), "   ");
        assert.deepEqual(await calls(page, "plugin:event|emit"), []);
        await context.close();
    });
});

describe("quick pane entry in the main window", () => {
    it("keeps each line as the next session's draft, brings the window forward and sends nothing", async () => {
        for (const language of ["en", "ar"]) {
            const texts = table(language);
            const { page, context, problems } = await open({ preferences: { language }, api: { sessions: [] } });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.waitForFunction(() => window.__FAKE__.listeners.some((l) => l.event === "quick-pane-submit"));
            const submit = (text) => page.evaluate((text) => window.__FAKE__.push("quick-pane-submit", { text }), text);
            await submit("Quick idea: add fog");
            const note = page.getByTestId("quick-entry");
            await note.waitFor();
            assert.ok((await note.innerText()).includes("Quick idea: add fog"), language);
            assert.deepEqual((await calls(page, "plugin:window|set_focus")).map((c) => c.args.label), ["main"], language);
            // A second line before the first was used joins it; closing the dialog keeps both for its next opening.
            await submit("and a low sun");
            await page.waitForFunction(() => document.querySelector("[data-testid=quick-entry]")?.innerText.includes("and a low sun"));
            await page.keyboard.press("Escape");
            await page.getByTestId("new-session-dialog").waitFor({ state: "detached" });
            await page.getByTestId("nav-new-session").click();
            await note.waitFor();
            await page.getByLabel(texts["qo.newSession.noApps"]).check();
            await page.getByTestId("create-session").click();
            await page.getByTestId("new-session-dialog").waitFor({ state: "detached" });
            const field = page.getByTestId("composer-field");
            await field.waitFor();
            assert.equal(await field.inputValue(), "Quick idea: add fog\nand a low sun", language);
            const posts = (await calls(page, "api_request")).filter((c) => c.args.method === "POST").map((c) => c.args.path);
            assert.deepEqual(posts, ["/v1/sessions"], language);
            await page.screenshot({ path: path.join(results, `quick-entry-draft-${language}.png`) });
            // Used once: the next session starts empty.
            await page.getByTestId("nav-new-session").click();
            await page.getByTestId("new-session-dialog").waitFor();
            assert.equal(await note.count(), 0, language);
            await page.keyboard.press("Escape");
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("discards the held lines only when asked", async () => {
        const { page, context } = await open({ api: { sessions: [] } });
        await page.getByTestId("three-panel-layout").waitFor();
        await page.waitForFunction(() => window.__FAKE__.listeners.some((l) => l.event === "quick-pane-submit"));
        await page.evaluate(() => window.__FAKE__.push("quick-pane-submit", { text: "a stray thought" }));
        await page.getByTestId("quick-entry-discard").click();
        await page.getByTestId("quick-entry").waitFor({ state: "detached" });
        assert.equal(await page.getByTestId("new-session-dialog").count(), 1);
        await context.close();
    });
});

describe("session sidebar", () => {
    it("creates a session with no apps and renames it from its context menu", async () => {
        const en = table("en");
        const { page, context, problems } = await open({ api: { sessions: [] } });
        await page.getByTestId("session-sidebar").getByText(en["qo.sidebar.noSessions"]).waitFor();
        await page.getByTestId("nav-new-session").click();
        await page.getByTestId("new-session-dialog").waitFor();
        await page.getByTestId("new-session-name").fill("  Smoke study  ");
        await page.getByLabel(en["qo.newSession.noApps"]).check();
        await page.getByTestId("create-session").click();
        await page.getByTestId("new-session-dialog").waitFor({ state: "detached" });
        const row = page.getByTestId("session-row").filter({ hasText: "Smoke study" });
        await row.waitFor();
        assert.equal(await row.getAttribute("aria-current"), "page");
        const posts = (await calls(page, "api_request")).filter((c) => c.args.method === "POST");
        assert.deepEqual(posts.map((c) => c.args), [{ method: "POST", path: "/v1/sessions", body: { title: "Smoke study", device_id: null, workspace_id: null } }]);

        await row.click({ button: "right" });
        await page.getByTestId("session-menu").getByText(en["qo.sidebar.rename"]).click();
        const field = page.getByTestId("rename-field");
        await field.waitFor();
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "rename-field");
        await field.fill(" Smoke sim ");
        await page.keyboard.press("Enter");
        await page.getByTestId("session-row").filter({ hasText: "Smoke sim" }).waitFor();
        const patches = (await calls(page, "api_request")).filter((c) => c.args.method === "PATCH");
        assert.deepEqual(patches.map((c) => c.args), [{ method: "PATCH", path: "/v1/sessions/s-1", body: { title: "Smoke sim" } }]);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "session-row");
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("composer attachments", () => {
    // A 1×1 JPEG, the thumbnail the media engine would have made.
    const THUMBNAIL = "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=";
    const pasted = {
        id: "0b7e1c52-4f1a-4c8e-9d4e-2a6f3b9c1d01",
        session_id: "s-local",
        name: "Pasted image 3fa2b1.png",
        extension: "png",
        kind: "image",
        media_type: "image/png",
        bytes: 2_411_520,
        sha256: "3fa2b1" + "0".repeat(58),
        copied: true,
        state: "ready",
        has_thumbnail: false,
        created_ms: 1,
    };
    const folder = { id: "f1", name: "Cliffs", path: "/home/a/Cliffs", user_id: "acc-1", last_used_at: 0, approval_policy: "ask", assets: "always", available: true };
    const scenario = {
        api: { sessions: [{ id: "s-local", title: "Cliff study", device_id: "dev-1", workspace_id: "f1", created_at: "2026-12-01T10:00:00Z" }] },
        attachments: { paste: { kind: "image", attachments: [pasted], failures: [] }, meta: { width: 3840, height: 2160 }, thumbnail: THUMBNAIL },
        fixed: {
            workspace_list: { workspaces: [folder], active_id: "f1", application_paths: {} },
            executor_status: { state: "connected", workspace_id: "f1", device_id: "dev-1", runtime: null, catalog_digest: null, declared_operations: 0, advertised_operations: 0, applications: [], connected_applications: [], last_error: null, last_disconnect: null, pending_approvals: [], recent_requests: [], restarts: 0, started_at_ms: 1, connected_at_ms: 1 },
        },
    };

    // What a screenshot tool puts on the web clipboard: one image file without a page around it.
    const pasteScreenshot = (field) =>
        field.evaluate((element) => {
            const data = new DataTransfer();
            data.items.add(new File([new Uint8Array([137, 80, 78, 71])], "image.png", { type: "image/png" }));
            element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        });

    it("pastes a screenshot into the composer, prepares it, shows its thumbnail and sends it with the message", async () => {
        const en = table("en");
        const { page, context } = await open(scenario);
        await page.getByTestId("session-row").filter({ hasText: "Cliff study" }).click();
        const field = page.getByTestId("composer-field");
        await field.waitFor();
        await pasteScreenshot(field);
        const chip = page.getByTestId("attachment-chip");
        await chip.waitFor();
        await page.waitForFunction(() => document.querySelector('[data-testid="attachment-chip"]')?.textContent?.includes("3840×2160"));
        assert.equal(await chip.getAttribute("data-state"), "ready");
        assert.ok((await chip.textContent()).includes("3840×2160 · 2.3 MB"));
        await page.getByTestId("attachment-thumbnail").waitFor();
        assert.equal(await page.getByTestId("attachment-status-line").textContent(), en["qo.attachments.privacy"]);
        assert.equal((await calls(page, "attachment_paste_clipboard")).length, 1);
        assert.deepEqual((await calls(page, "attachment_import_bytes")).length, 0, "the native paste answered; no fallback");

        await field.fill("Use this as the sky reference");
        await page.getByTestId("composer-send").click();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "api_request" && c.args.path.endsWith("/messages")));
        const post = (await calls(page, "api_request")).find((c) => c.args.path.endsWith("/messages"));
        assert.deepEqual(post.args.body.attachments, [
            { id: pasted.id, name: pasted.name, kind: "image", media_type: "image/png", bytes: pasted.bytes, sha256: pasted.sha256, meta: { width: 3840, height: 2160 } },
        ]);
        // The sent message carries its chip, which opens the attachment from the session's folder.
        const sent = page.getByTestId("sent-attachment");
        await sent.waitFor();
        assert.ok((await sent.textContent()).includes(pasted.name));
        await sent.click();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "attachment_open"));
        await context.close();
    });

    it("writes a chip's dimensions and size left to right in Arabic", async () => {
        const small = { ...pasted, bytes: 11 * 1024 };
        const arabic = { ...scenario, preferences: { language: "ar" }, attachments: { ...scenario.attachments, paste: { kind: "image", attachments: [small], failures: [] }, meta: { width: 400, height: 250 } } };
        const { page, context, problems } = await open(arabic);
        await page.getByTestId("session-row").filter({ hasText: "Cliff study" }).click();
        const field = page.getByTestId("composer-field");
        await field.waitFor();
        await pasteScreenshot(field);
        await page.waitForFunction(() => document.querySelector('[data-testid="attachment-chip"]')?.textContent?.includes("400×250"));
        // Where each part of "400×250" and "11 KB" stands on screen: the first part must be the left one.
        const order = await page.getByTestId("attachment-status").evaluate((status) => {
            const leftOf = (text) => {
                const walker = document.createTreeWalker(status, NodeFilter.SHOW_TEXT);
                for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                    const at = node.textContent.indexOf(text);
                    if (at < 0) continue;
                    const range = document.createRange();
                    range.setStart(node, at);
                    range.setEnd(node, at + text.length);
                    return range.getBoundingClientRect().left;
                }
                return null;
            };
            return { dimensions: leftOf("400") < leftOf("250"), size: leftOf("11") < leftOf("KB") };
        });
        assert.deepEqual(order, { dimensions: true, size: true });
        await page.getByTestId("attachment-chip").screenshot({ path: path.join(results, "attachment-chip-ar.png") });
        assert.deepEqual(problems, []);
        await context.close();
    });
});

