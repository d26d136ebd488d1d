// The sign-in screen the page draws itself, before the main script: shown in the window's language, taken over
// by the main script without a visible change, with what the artist typed, pressed and submitted carried over.
// Each page's main script is held back until the test lets it load, as a slow machine would hold it. Screenshots
// before and after the take-over go to web/test-results/.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, fakeBridge, looksRecorder, results, table } from "./harness.mjs";

const harness = browserHarness();

/** Nobody signed in, and the server's address held back, so the form's footer stays put. */
const signedOut = (language, extra = {}) => ({
    account: null,
    preferences: { language },
    answers: { connection_info: { api_url: "https://api.quorvel.test", portal_url: "https://portal.quorvel.test", development: false } },
    answerDelayMs: { connection_info: 60_000 },
    ...extra,
});

/** Opens the main page with its main script held back; `release()` lets it load. `tableDelayMs` slows the
 *  language tables' chunks and the images, as a busy machine does. `holdDeferred` holds the open session's and the
 *  inspector's chunk for good, or with "until-released" until `releaseDeferred()`. */
async function openHeld(scenario, storage = {}, { tableDelayMs = 0, shown = "#first-screen [data-testid=sign-in] form", holdDeferred = false } = {}) {
    const context = await harness.browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: "dark" });
    if (tableDelayMs > 0) {
        // An image asked for again comes late too: a screen drawn anew must not depend on one being loaded again.
        const images = new Set();
        await context.route(/\.(svg|png)$/, async (route) => {
            const url = route.request().url();
            if (route.request().resourceType() === "image" && images.has(url)) await new Promise((resolve) => setTimeout(resolve, tableDelayMs));
            images.add(url);
            await route.continue();
        });
        await context.route(/\/assets\/(ar|fr)-[^/]+\.js$/, async (route) => {
            await new Promise((resolve) => setTimeout(resolve, tableDelayMs));
            await route.continue();
        });
    }
    let release;
    const released = new Promise((resolve) => (release = resolve));
    let releaseDeferred;
    const deferredReleased = new Promise((resolve) => (releaseDeferred = resolve));
    await context.route(/\/assets\/main-[^/]+\.js$/, async (route) => {
        await released;
        await route.continue();
    });
    // The open session's and the inspector's chunk, asked for once the layout is painted, held for good.
    if (holdDeferred === "until-released")
        await context.route(/\/assets\/deferred-[^/]+\.js$/, async (route) => {
            await deferredReleased;
            await route.continue();
        });
    else if (holdDeferred) await context.route(/\/assets\/deferred-[^/]+\.js$/, () => {});
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (message) => message.type() === "error" && !message.text().startsWith("Failed to load resource") && problems.push(message.text()));
    await page.addInitScript(
        ({ scenario, storage }) => {
            window.__SCENARIO__ = scenario;
            for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
        },
        { scenario, storage },
    );
    await page.addInitScript(fakeBridge);
    // Each language and direction the document takes, and whether the page's own screen was shown then.
    await page.addInitScript(() => {
        window.__DOCUMENT_LANGUAGES__ = [];
        new MutationObserver((records) => {
            const html = document.documentElement;
            if (records.some((record) => record.target === html))
                window.__DOCUMENT_LANGUAGES__.push([html.lang, html.dir, document.getElementById("first-screen") !== null]);
        }).observe(document, { attributes: true, subtree: true, attributeFilter: ["lang", "dir"] });
    });
    await page.goto(`${harness.server.url}/index.html`, { waitUntil: "commit" });
    // Parsed: the page keeps only the chosen language's screen.
    await page.waitForFunction(() => document.readyState !== "loading");
    await page.locator(shown).first().waitFor();
    return { page, context, problems, release, releaseDeferred };
}

/** The languages and directions the document took while the page's own screen was shown. */
const languagesWhileShown = (page) =>
    page.evaluate(() => [...new Set(window.__DOCUMENT_LANGUAGES__.filter(([, , shown]) => shown).map(([lang, dir]) => `${lang} ${dir}`))]);

const takenOver = (page) => page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=sign-in] form"));
/**
 * Whether two screenshots look the same: no pixel apart by more than 2 of 255 in a channel. A loaded machine's
 * rasteriser rounds an edge one level apart now and then (seen: 21 pixels of a button's edge, 1 level), which no one
 * sees; any drawn change moves pixels by far more. Decoded in a blank page of the same browser.
 */
async function looksSame(page, a, b) {
    if (a.equals(b)) return true;
    const blank = await page.context().newPage();
    try {
        const apart = await blank.evaluate(async ([a, b]) => {
            const pixels = async (base64) => {
                const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
                const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
                const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
                const context = canvas.getContext("2d");
                context.drawImage(bitmap, 0, 0);
                return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
            };
            const [x, y] = await Promise.all([pixels(a), pixels(b)]);
            if (x.length !== y.length) return -1;
            let count = 0;
            for (let i = 0; i < x.length; i += 1) if (Math.abs(x[i] - y[i]) > 2) count += 1;
            return count;
        }, [a.toString("base64"), b.toString("base64")]);
        return apart === 0;
    } finally {
        await blank.close();
    }
}

/**
 * Whether the page comes to look as `before` within 10 s, a frame at a time: on a busy machine the take-over's last
 * frame can come after the element it is known by. On a miss the last look is kept as `name` beside the results.
 */
async function settlesTo(page, before, name) {
    const deadline = Date.now() + 10000;
    for (;;) {
        const now = await page.screenshot({ path: path.join(results, name) });
        if (await looksSame(page, before, now)) return true;
        if (Date.now() > deadline) return false;
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    }
}

const rootEmpty = (page) => page.evaluate(() => document.getElementById("root").childElementCount === 0);

describe("the page's own sign-in screen", () => {
    it("is taken over without a visible change, in each language and direction", async () => {
        // Arabic's table comes later than the first render's usual wait for the language: the page's screen stays
        // until it has come, rather than being taken over in English.
        for (const [language, dir, tableDelayMs] of [["en", "ltr", 0], ["fr", "ltr", 0], ["ar", "rtl", 3500]]) {
            const { page, context, problems, release } = await openHeld(signedOut(language), { "quorvel-language": language }, { tableDelayMs });
            await page.evaluate(() => document.fonts.ready);
            assert.ok(await rootEmpty(page), `${language}: the page's screen is shown before the main script draws`);
            assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), [language, dir]);
            assert.equal(await page.locator("#first-screen h1").textContent(), table(language)["qo.auth.mode.sign-in"]);
            const before = await page.screenshot({ path: path.join(results, `first-screen-${language}-page.png`) });
            release();
            await takenOver(page);
            await page.evaluate(() => document.fonts.ready);
            assert.ok(await settlesTo(page, before, `first-screen-${language}-taken-over.png`), `${language}: the screen looks the same before and after the take-over`);
            // Nor in between: the main script's modules leave the document's language alone until the take-over.
            assert.deepEqual(await languagesWhileShown(page), [`${language} ${dir}`]);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("waits for a slow restore rather than showing a spinner in the page's screen's place", async () => {
        const { page, context, release } = await openHeld(signedOut("en", { held: ["auth_restore"] }));
        await page.evaluate(() => document.fonts.ready);
        const before = await page.screenshot({ path: path.join(results, "first-screen-slow-restore-page.png") });
        release();
        await page.waitForFunction(() => window.__FAKE__.calls.some((call) => call.command === "auth_restore"));
        // Longer than the first render's usual wait for what it needs, well short of the page screen's own.
        await page.waitForTimeout(600);
        assert.equal(await page.locator("#first-screen [data-testid=sign-in] form").count(), 1, "still the page's screen while the restore is asked");
        assert.ok(await looksSame(page, before, await page.screenshot()), "nothing else drawn meanwhile");
        await page.evaluate(() => window.__FAKE__.release("auth_restore"));
        await takenOver(page);
        await page.evaluate(() => document.fonts.ready);
        assert.ok(await settlesTo(page, before, "first-screen-slow-restore-taken-over.png"), "taken over without a visible change");
        await context.close();
    });

    it("keeps the typed text, the focus and the caret through the take-over", async () => {
        const { page, context, release } = await openHeld(signedOut("en"));
        await page.locator("#first-screen #auth-email").fill("ada@studio.test");
        await page.locator("#first-screen #auth-password").click();
        await page.keyboard.type("secret!");
        await page.keyboard.press("ArrowLeft");
        assert.ok(await rootEmpty(page), "typed before the main script drew");
        assert.ok(await page.locator("#first-screen button[type=submit]").isEnabled(), "the form can be sent once both fields have text");
        release();
        await takenOver(page);
        assert.equal(await page.locator("#auth-email").inputValue(), "ada@studio.test");
        assert.equal(await page.locator("#auth-password").inputValue(), "secret!");
        assert.deepEqual(
            await page.evaluate(() => [document.activeElement?.id, document.activeElement?.selectionStart]),
            ["auth-password", 6],
        );
        // The carried-over text is the form's own state: typing on goes on from it.
        await page.keyboard.type("?");
        assert.equal(await page.locator("#auth-password").inputValue(), "secret?!");
        assert.ok(await page.getByRole("button", { name: table("en")["qo.auth.submit.sign-in"] }).isEnabled());
        await context.close();
    });

    it("sends a sign-in submitted before the take-over once it is taken over", async () => {
        const { page, context, release } = await openHeld(signedOut("fr"), { "quorvel-language": "fr" });
        await page.locator("#first-screen #auth-email").fill(" ada@studio.test ");
        await page.locator("#first-screen #auth-password").fill("pass word");
        await page.keyboard.press("Enter");
        assert.ok(await rootEmpty(page), "submitted before the main script drew");
        assert.equal(new URL(page.url()).search, "", "the page was not sent anywhere");
        release();
        await page.getByTestId("three-panel-layout").waitFor();
        const logins = await page.evaluate(() => window.__FAKE__.calls.filter((call) => call.command === "auth_login").map((call) => call.args));
        assert.deepEqual(logins, [{ email: "ada@studio.test", password: "pass word" }]);
        await context.close();
    });

    it("sends a sign-in or a new account once when Enter was pressed twice before the take-over", async () => {
        for (const [mode, command] of [["sign-in", "auth_login"], ["register", "auth_register"]]) {
            const { page, context, release } = await openHeld(signedOut("en"));
            if (mode === "register") await page.locator("#first-screen").getByText(table("en")["qo.auth.toRegister"]).click();
            await page.locator("#first-screen #auth-email").fill("ada@studio.test");
            await page.locator("#first-screen #auth-password").fill("long password");
            await page.keyboard.press("Enter");
            await page.keyboard.press("Enter");
            assert.ok(await rootEmpty(page), `${mode}: submitted twice before the main script drew`);
            release();
            await page.waitForFunction((command) => window.__FAKE__.calls.some((call) => call.command === command), command);
            // The replayed submit has been handled: the form is busy or past it, and no second request follows it.
            await page.waitForFunction(() => !document.getElementById("first-screen"));
            await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
            const sent = await page.evaluate((command) => window.__FAKE__.calls.filter((call) => call.command === command).length, command);
            assert.equal(sent, 1, `${mode}: one ${command}`);
            await context.close();
        }
    });

    it("replays a press on the form's own buttons", async () => {
        const { page, context, release } = await openHeld(signedOut("en"));
        await page.locator("#first-screen").getByText(table("en")["qo.auth.toRegister"]).click();
        assert.ok(await rootEmpty(page));
        release();
        await page.locator('#root [data-testid="sign-in"][data-mode="register"]').waitFor();
        await context.close();
    });

    it("gives way to the layout when the restore names an account, carrying nothing into it", async () => {
        // The window last showed the sign-in form, but the artist signed in elsewhere since.
        const { page, context, release } = await openHeld({}, { "quorvel.lastFirstScreen": "sign-in" });
        await page.locator("#first-screen #auth-email").fill("typed@studio.test");
        await page.keyboard.press("Enter");
        release();
        await page.getByTestId("three-panel-layout").waitFor();
        assert.equal(await page.locator("#first-screen").count(), 0);
        const values = await page.evaluate(() => [...document.querySelectorAll("input, textarea")].map((field) => field.value));
        assert.ok(!values.includes("typed@studio.test"), "the typed address went into no field of the layout");
        assert.deepEqual(await page.evaluate(() => window.__FAKE__.calls.filter((call) => call.command === "auth_login")), []);
        await context.close();
    });

    it("gives way to the layout at once when the restore names an account, however slow the session list", async () => {
        const { page, context, release } = await openHeld({ answerDelayMs: { api_request: 20_000 } }, { "quorvel.lastFirstScreen": "sign-in" });
        release();
        await page.getByTestId("three-panel-layout").waitFor({ timeout: 10_000 });
        assert.equal(await page.locator("#first-screen").count(), 0);
        await context.close();
    });

    it("is not shown to an artist whose window last showed the layout", async () => {
        const { page, context } = await harness.open({}, { storage: { "quorvel.lastFirstScreen": "layout" } });
        await page.waitForFunction(() => document.readyState !== "loading");
        assert.equal(await page.locator("#first-screen").count(), 0);
        await page.getByTestId("three-panel-layout").waitFor();
        await context.close();
    });

    it("marks the first screen painted before the main script has run", async () => {
        const { page, context, release } = await openHeld(signedOut("en"));
        await page.waitForFunction(() => performance.getEntriesByName("quorvel-first-screen").length > 0);
        const marks = await page.evaluate(() => ({
            screen: performance.getEntriesByName("quorvel-first-screen")[0].detail?.screen,
            evaluated: performance.getEntriesByName("quorvel-scripts-evaluated").length,
        }));
        assert.deepEqual(marks, { screen: "sign-in", evaluated: 0 });
        release();
        await takenOver(page);
        await context.close();
    });
});

describe("the page's own copy of a returning artist's layout", () => {
    const hour = 3600e3;
    const sessions = Array.from({ length: 12 }, (_, index) => ({
        id: `s-${index}`,
        title: index === 3 ? "مشهد الجرف" : `Cliff fog ${index}`,
        device_id: "dev-1",
        workspace_id: "f1",
        application: index % 3 === 0 ? "blender" : null,
        created_at: new Date(Date.now() - (index + 1) * 5 * hour).toISOString(),
        updated_at: new Date(Date.now() - (index + 1) * 5 * hour).toISOString(),
    }));
    const returning = (language) => ({ preferences: { language }, api: { sessions } });
    const layoutStart = { "quorvel.lastFirstScreen": "layout" };

    /** The copy a start of the window keeps once its layout is painted. */
    async function keptLayout(language) {
        const { page, context, problems } = await harness.open(returning(language), { storage: layoutStart, colorScheme: "dark" });
        await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
        const kept = await page.evaluate(() => localStorage.getItem("quorvel.layoutSnapshot"));
        assert.deepEqual(problems, []);
        await context.close();
        return kept;
    }

    it("draws the last start's layout before any module runs and is taken over without a visible change", async () => {
        for (const [language, dir] of [["en", "ltr"], ["ar", "rtl"]]) {
            const kept = await keptLayout(language);
            const { page, context, problems, release } = await openHeld(
                returning(language),
                // The profile as the last start left it: the copy, and the language chosen in the preferences.
                { ...layoutStart, "quorvel.layoutSnapshot": kept, "quorvel.languageChoice": language },
                { shown: "#first-screen [data-snapshot] li", holdDeferred: true },
            );
            await page.evaluate(() => document.fonts.ready);
            assert.ok(await rootEmpty(page), `${language}: drawn before the main script`);
            assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), [language, dir]);
            assert.equal(await page.locator("#first-screen li").count(), 12);
            // Usable meanwhile: what the artist does in it is held for the live layout (tested below).
            assert.ok(await page.evaluate(() => !document.getElementById("first-screen").closest("[inert]")), "the copy takes input");
            // What finds the live layout's parts does not find them in the copy.
            assert.equal(await page.locator("#first-screen [data-testid], #first-screen [id]").count(), 0);
            await page.waitForFunction(() => performance.getEntriesByName("quorvel-first-screen").length === 1);
            assert.deepEqual(await page.evaluate(() => performance.getEntriesByName("quorvel-first-screen")[0].detail), { screen: "layout" });
            const before = await page.screenshot({ path: path.join(results, `first-screen-layout-${language}-page.png`) });
            release();
            await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelectorAll("#root [data-testid=session-row]").length === 12);
            await page.evaluate(() => document.fonts.ready);
            assert.ok(await settlesTo(page, before, `first-screen-layout-${language}-taken-over.png`), `${language}: the layout looks the same before and after the take-over`);
            assert.deepEqual(await languagesWhileShown(page), [`${language} ${dir}`]);
            assert.equal(await page.evaluate(() => document.documentElement.dataset.firstScreen), undefined);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("starts the window's background work only once the live layout over the copy is painted", async () => {
        const kept = await keptLayout("en");
        const { page, context, problems, release } = await openHeld(returning("en"), { ...layoutStart, "quorvel.layoutSnapshot": kept }, { shown: "#first-screen [data-snapshot] li" });
        // What the bridge was asked by the end of the live render's task, and by the task after its paint.
        await page.evaluate(() => {
            const mark = performance.mark.bind(performance);
            window.__ASKED__ = {};
            performance.mark = (name, options) => {
                if (name === "quorvel-live-render-done" || name === "quorvel-first-screen-live") window.__ASKED__[name] = window.__FAKE__.calls.map((call) => call.command);
                return mark(name, options);
            };
        });
        release();
        await page.waitForFunction(() => document.querySelector("#root [data-testid=session-row]") !== null);
        // The window's start (its clean-up of old recovery files) and the setup's watcher ask the bridge once the live
        // layout is painted; its frame waits for neither.
        const background = ["cleanup_old_recovery_files", "setup_status"];
        await page.waitForFunction((names) => names.every((name) => window.__FAKE__.calls.some((call) => call.command === name)), background);
        const asked = await page.evaluate(() => window.__ASKED__);
        assert.ok(asked["quorvel-live-render-done"], "the live render over the copy ran");
        assert.deepEqual(background.filter((name) => asked["quorvel-live-render-done"].includes(name)), [], "asked inside the live render's task");
        assert.deepEqual(background.filter((name) => asked["quorvel-first-screen-live"].includes(name)), [], "asked before the live layout was painted");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("draws a changed copy without anything that runs, loads or links, and replaces it with the account's layout", async () => {
        const tampered = JSON.stringify({
            language: "en",
            dir: "ltr",
            html:
                `<div class="flex h-full"><img src="/quorvel.svg" onerror="window.__ran = 1"><script>window.__ran = 2</script>` +
                `<iframe src="/index.html"></iframe><a href="javascript:window.__ran = 3">link</a>` +
                `<div data-testid="session-list" onmouseover="window.__ran = 4" style="background: \\75 rl(/quorvel.svg)"><ul>` +
                `<li data-testid="session-row" class="text-sm">Old title<svg><use href="/quorvel.svg#x"></use><path d="M0 0"></path></svg></li></ul></div></div>`,
        });
        const { page, context, release } = await openHeld(returning("en"), { ...layoutStart, "quorvel.layoutSnapshot": tampered }, { shown: "#first-screen [data-snapshot] li" });
        const drawn = await page.evaluate(() => {
            const screen = document.getElementById("first-screen");
            return {
                ran: window.__ran ?? null,
                elements: [...screen.querySelectorAll("*")].map((element) => element.localName),
                attributes: [...new Set([...screen.querySelectorAll("*")].flatMap((element) => element.getAttributeNames()))].sort(),
            };
        });
        assert.deepEqual(drawn, {
            ran: null,
            elements: ["div", "div", "div", "ul", "li", "svg", "path"],
            attributes: ["class", "d", "data-copy-of", "data-snapshot"],
        });
        release();
        await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelectorAll("#root [data-testid=session-row]").length === 12);
        assert.equal(await page.evaluate(() => window.__ran ?? null), null);
        await context.close();
    });

    it("keeps nothing of the sign-in and register forms typed into after a sign-out", async () => {
        const kept = await keptLayout("en");
        const { page, context, problems, release } = await openHeld(returning("en"), { ...layoutStart, "quorvel.layoutSnapshot": kept, "quorvel.languageChoice": "en" }, { shown: "#first-screen [data-snapshot] li" });
        release();
        await page.waitForFunction(() => performance.getEntriesByName("quorvel-layout-settled").length === 1);
        await page.getByTestId("account-menu").click();
        await page.getByTestId("sign-out").click();
        await page.locator('#root [data-testid="sign-in"][data-mode="sign-in"]').waitFor();
        const typed = ["mira.7c1d@northlight.example", "Sesame-5f3e9c-open", "ana.2b8e@northlight.example", "Tulip-91d0aa-grow"];
        await page.locator("#auth-email").fill(typed[0]);
        await page.locator("#auth-password").fill(typed[1]);
        await page.locator("#root [data-testid=sign-in] form > button[type=button]").click();
        await page.locator('#root [data-testid="sign-in"][data-mode="register"]').waitFor();
        await page.locator("#auth-email").fill(typed[2]);
        await page.locator("#auth-password").fill(typed[3]);
        const stored = () => page.evaluate(() => Object.keys(localStorage).map((key) => `${key}=${localStorage.getItem(key)}`).join("\n"));
        // Kept at most once a second while the root changes: over a few seconds, and when the window goes, nothing is.
        const leak = await page
            .waitForFunction((typed) => typed.some((text) => Object.values(localStorage).some((value) => value.includes(text))), typed, { timeout: 4000 })
            .then(() => true, () => false);
        await page.evaluate(() => {
            window.dispatchEvent(new Event("pagehide"));
            Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
            document.dispatchEvent(new Event("visibilitychange"));
        });
        const after = await stored();
        assert.deepEqual([leak, typed.filter((text) => after.includes(text))], [false, []], after.slice(0, 400));
        assert.equal(await page.evaluate(() => localStorage.getItem("quorvel.layoutSnapshot")), null);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("is forgotten at a sign-out, and a start without the account draws the sign-in form", async () => {
        const kept = await keptLayout("en");
        // The account is gone (signed out elsewhere, or its session expired): the restore names nobody.
        const { page, context, release } = await openHeld({ account: null, preferences: { language: "en" } }, { ...layoutStart, "quorvel.layoutSnapshot": kept }, { shown: "#first-screen [data-snapshot] li" });
        release();
        await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=sign-in] form"));
        await page.waitForFunction(() => localStorage.getItem("quorvel.lastFirstScreen") === "sign-in");
        assert.equal(await page.evaluate(() => localStorage.getItem("quorvel.layoutSnapshot")), null);
        await context.close();
    });
});

/** A returning artist's twelve sessions, five hours apart. */
const twelveSessions = () =>
    Array.from({ length: 12 }, (_, index) => ({
        id: `s-${index}`,
        title: `Cliff fog ${index}`,
        device_id: "dev-1",
        workspace_id: "f1",
        created_at: new Date(Date.now() - (index + 1) * 5 * 3600e3).toISOString(),
        updated_at: new Date(Date.now() - (index + 1) * 5 * 3600e3).toISOString(),
    }));

describe("what the artist does in the copy of the layout", () => {
    const returning = (language) => ({ preferences: { language }, api: { sessions: twelveSessions() }, runs: { history: {}, streams: {}, status: {} } });
    // The window last showed session s-0, so the copy has its conversation pane and composer.
    const storage = {
        "quorvel.lastFirstScreen": "layout",
        "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-0" }, version: 0 }),
    };

    async function keptLayout(language) {
        const { page, context, problems } = await harness.open(returning(language), { storage, colorScheme: "dark" });
        await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
        const kept = await page.evaluate(() => localStorage.getItem("quorvel.layoutSnapshot"));
        assert.deepEqual(problems, []);
        await context.close();
        // The profile as the last start left it: the copy, and the language chosen in the preferences.
        return { ...storage, "quorvel.layoutSnapshot": kept, "quorvel.languageChoice": language };
    }

    const openSession = (page) => page.evaluate(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId ?? null);
    const settled = (page) => page.waitForFunction(() => performance.getEntriesByName("quorvel-layout-settled").length === 1);
    const copyRow = (page, id) => page.locator(`#first-screen [data-copy-of=session-row][data-session-id="${id}"]`);

    it("opens the session pressed in the copy once the live layout is drawn, in each direction", async () => {
        for (const language of ["en", "ar"]) {
            const kept = await keptLayout(language);
            const { page, context, problems, release } = await openHeld(returning(language), kept, { shown: "#first-screen [data-snapshot] li" });
            await copyRow(page, "s-5").click();
            assert.ok(await rootEmpty(page), `${language}: pressed before the main script ran`);
            release();
            await settled(page);
            await page.waitForFunction(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId === "s-5");
            assert.equal(await page.locator('#root [data-testid=session-row][aria-current="page"]').getAttribute("data-session-id"), "s-5", language);
            assert.deepEqual(problems, [], language);
            await context.close();
        }
    });

    it("skips a press on a session the live list no longer has", async () => {
        const kept = await keptLayout("en");
        // Deleted elsewhere since the last start: the copy still shows it.
        const scenario = returning("en");
        scenario.api.sessions = scenario.api.sessions.filter((session) => session.id !== "s-5");
        const { page, context, problems, release } = await openHeld(scenario, kept, { shown: "#first-screen [data-snapshot] li" });
        await copyRow(page, "s-5").click();
        await copyRow(page, "s-1").click({ button: "right" });
        release();
        await settled(page);
        await page.getByRole("menu").waitFor();
        assert.equal(await openSession(page), "s-0");
        assert.equal(await page.locator("#root [data-testid=session-row]").count(), 11);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("drops what was typed after a press on a session deleted meanwhile, rather than type it into another", async () => {
        const kept = await keptLayout("en");
        const scenario = returning("en");
        scenario.api.sessions = scenario.api.sessions.filter((session) => session.id !== "s-5");
        const { page, context, problems, release } = await openHeld(scenario, kept, { shown: "#first-screen [data-snapshot] li" });
        await copyRow(page, "s-5").click();
        await page.keyboard.type("Make");
        release();
        await settled(page);
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]") !== null);
        assert.equal(await openSession(page), "s-0");
        assert.equal(await page.locator("#root [data-testid=composer-field]").inputValue(), "");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("drops what was typed after a press on a row when the session ends before the panes settle", async () => {
        for (const language of ["en", "ar"]) {
            const kept = await keptLayout(language);
            const { page, context, problems, release, releaseDeferred } = await openHeld(returning(language), kept, {
                shown: "#first-screen [data-snapshot] li",
                holdDeferred: "until-released",
            });
            await copyRow(page, "s-5").click();
            await page.keyboard.type("Make the");
            release();
            await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=session-list]"));
            // The renewal is refused: the sign-in form comes, its e-mail field taking the focus.
            await page.evaluate(() => window.__FAKE__.push("quorvel://session-expired", null));
            await page.waitForFunction(() => document.activeElement?.id === "auth-email");
            await page.keyboard.type("key");
            releaseDeferred();
            // The artist's own typing in the field is the field's; what was held for the session's composer is not.
            assert.equal(await page.locator("#auth-email").inputValue(), "key", language);
            assert.deepEqual(problems, [], language);
            await context.close();
        }
    });

    it("gives the live layout the window's shortcuts and a focused row's keys pressed in the copy", async () => {
        const kept = await keptLayout("en");
        // Ctrl+N with the focus on the page: the new session dialog.
        {
            const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
            await page.keyboard.press("Control+n");
            release();
            await page.getByTestId("new-session-dialog").waitFor();
            assert.deepEqual(problems, []);
            await context.close();
        }
        // F2 on a row reached from the keyboard: the row has the focus in the live layout, and its rename field opens.
        {
            const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
            await copyRow(page, "s-2").focus();
            await page.keyboard.press("F2");
            release();
            await page.waitForFunction(() => document.querySelector("#root [data-testid=rename-field]") !== null);
            assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "rename-field");
            assert.deepEqual(problems, []);
            await context.close();
        }
        // A right click on a row: its menu, once the live layout is drawn.
        {
            const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
            await copyRow(page, "s-3").click({ button: "right" });
            release();
            await page.getByRole("menu").waitFor();
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("keeps what is typed in the copy's composer, with the focus and caret, and sends it on Enter", async () => {
        const kept = await keptLayout("en");
        const { page, context, problems, release, releaseDeferred } = await openHeld(returning("en"), kept, {
            shown: "#first-screen [data-snapshot] li",
            holdDeferred: "until-released",
        });
        const field = page.locator("#first-screen [data-copy-of=composer-field]");
        await field.click();
        await page.keyboard.type("Fog at dusk");
        release();
        // The live frame is drawn and the conversation pane's copy stays in it: the typing goes on there.
        await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=session-list]"));
        await page.keyboard.type(", softer");
        await page.keyboard.press("ArrowLeft");
        releaseDeferred();
        await settled(page);
        const live = page.locator("#root [data-testid=composer-field]");
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]")?.value === "Fog at dusk, softer");
        assert.deepEqual(
            await page.evaluate(() => [document.activeElement?.dataset.testid, document.activeElement?.selectionStart]),
            ["composer-field", "Fog at dusk, softe".length],
        );
        // Typing goes into the live composer now.
        await page.keyboard.type("!");
        assert.equal(await live.inputValue(), "Fog at dusk, softe!r");
        await context.close();
        assert.deepEqual(problems, []);

        // Enter in the copy's composer sends the text once the live composer has it.
        const sent = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
        await sent.page.locator("#first-screen [data-copy-of=composer-field]").click();
        await sent.page.keyboard.type("Taller cliffs");
        await sent.page.keyboard.press("Enter");
        assert.equal(await sent.page.locator("#first-screen [data-copy-of=composer-field]").inputValue(), "Taller cliffs", "Enter adds no line");
        sent.release();
        await sent.page.waitForFunction(() => (window.__SCENARIO__.runs.sent ?? []).length === 1);
        assert.match(await sent.page.evaluate(() => JSON.stringify(window.__SCENARIO__.runs.sent[0])), /"Taller cliffs"/);
        assert.deepEqual(sent.problems, []);
        await sent.context.close();
    });

    /** The kept copy's pictured session: the conversation its pane shows. */
    // The session of the copy's conversation pane, read from its element's attributes in whatever order they were kept
    // (each is written name="value").
    const picturedIn = (kept) => {
        for (const [, attributes] of JSON.parse(kept["quorvel.layoutSnapshot"]).html.matchAll(/<[\w-]+((?: [^\s="]+="[^"]*")*)>/g))
            if (attributes.includes(' data-testid="session-view"')) return / data-session-id="([^"]+)"/.exec(attributes)?.[1] ?? null;
        return null;
    };
    const copyField = (page) => page.locator("#first-screen [data-copy-of=composer-field]");
    const liveField = (page) => page.locator("#root [data-testid=composer-field]");
    const sentTo = (page) => page.evaluate(() => window.__SCENARIO__.runs.sentTo ?? []);

    it("pictures the session the window showed last, not the one it first showed", async () => {
        const { page, context, problems } = await harness.open(returning("en"), { storage, colorScheme: "dark" });
        await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
        await page.locator('#root [data-testid=session-row][data-session-id="s-5"]').click();
        await page.waitForFunction(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId === "s-5");
        // Kept again once what the copy would show has changed (within a few seconds however busy the machine).
        const pictured = await page
            .waitForFunction(() => {
                const html = JSON.parse(localStorage.getItem("quorvel.layoutSnapshot") ?? "{}").html ?? "";
                return new DOMParser().parseFromString(html, "text/html").querySelector("[data-testid=session-view]")?.getAttribute("data-session-id") === "s-5";
            }, null, {
                timeout: 15_000,
            })
            .then(() => true, () => false);
        assert.ok(pictured, "the kept copy pictures the session opened last");
        const kept = await page.evaluate(() => ({ ...localStorage }));
        assert.deepEqual(problems, []);
        await context.close();
        // The next start draws it: its conversation and its row marked as the open one.
        const held = await openHeld(returning("en"), { ...kept, "quorvel.languageChoice": "en" }, { shown: "#first-screen [data-snapshot] li" });
        assert.equal(await held.page.locator("#first-screen [data-copy-of=session-view]").getAttribute("data-session-id"), "s-5");
        assert.equal(await held.page.locator('#first-screen [data-copy-of=session-row][aria-current="page"]').getAttribute("data-session-id"), "s-5");
        await held.context.close();
    });

    it("sends nothing to another session than the one the copy pictures, and keeps the text for it", async () => {
        const kept = await keptLayout("en");
        assert.equal(picturedIn(kept), "s-0");
        // The window opens s-4 (it was the last open session, though the copy was kept at s-0).
        const opened = { ...kept, "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-4" }, version: 0 }) };
        const { page, context, problems, release } = await openHeld(returning("en"), opened, { shown: "#first-screen [data-snapshot] li" });
        await copyField(page).click();
        await page.keyboard.type("Taller cliffs");
        await page.keyboard.press("Enter");
        release();
        await settled(page);
        await page.waitForFunction(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId === "s-4");
        assert.equal(await liveField(page).inputValue(), "", "s-4's composer gets nothing");
        // The text waits in the composer of the session it was typed for.
        await page.locator('#root [data-testid=session-row][data-session-id="s-0"]').click();
        await page.waitForFunction(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId === "s-0");
        assert.equal(await liveField(page).inputValue(), "Taller cliffs");
        assert.deepEqual(await sentTo(page), [], "nothing sent");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("sends once for Enter pressed twice, and nothing when the text changed after Enter", async () => {
        const kept = await keptLayout("en");
        for (const [typed, expectSent] of [
            [["Taller cliffs", "Enter", "Enter"], true],
            [["Taller", "Enter", " cliffs"], false],
        ]) {
            const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
            await copyField(page).click();
            for (const part of typed) await (part === "Enter" ? page.keyboard.press("Enter") : page.keyboard.type(part));
            release();
            await settled(page);
            if (expectSent) {
                // Sent, and the composer emptied: a second send would have gone out with the first.
                await page.waitForFunction(() => (window.__SCENARIO__.runs.sentTo ?? []).length > 0 && document.querySelector("#root [data-testid=composer-field]")?.value === "");
                await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
                assert.deepEqual(await sentTo(page), ["s-0"], typed.join(" "));
            } else {
                await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]")?.value === "Taller cliffs");
                assert.deepEqual(await sentTo(page), [], `${typed.join(" ")}: the text stays, unsent`);
            }
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("keeps every letter typed after a press on a row, in each direction", async () => {
        for (const language of ["en", "ar"]) {
            const kept = await keptLayout(language);
            const { page, context, problems, release } = await openHeld(returning(language), kept, { shown: "#first-screen [data-snapshot] li" });
            await copyRow(page, "s-5").click();
            await page.keyboard.type("Make the key light warmer");
            release();
            await settled(page);
            await page.waitForFunction(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId === "s-5");
            await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]")?.value !== "");
            assert.equal(await liveField(page).inputValue(), "Make the key light warmer", language);
            assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "composer-field", language);
            assert.deepEqual(await sentTo(page), [], language);
            assert.deepEqual(problems, [], language);
            await context.close();
        }
        // Typing that goes on across the take-over, before the session's composer is drawn: in order, whole.
        const kept = await keptLayout("en");
        const { page, context, problems, release, releaseDeferred } = await openHeld(returning("en"), kept, {
            shown: "#first-screen [data-snapshot] li",
            holdDeferred: "until-released",
        });
        await copyRow(page, "s-5").click();
        await page.keyboard.type("Make the");
        release();
        await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=session-list]"));
        await page.keyboard.type(" key light");
        releaseDeferred();
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]") !== null);
        await page.keyboard.type(" warmer");
        await settled(page);
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]")?.value.endsWith("warmer"));
        assert.equal(await liveField(page).inputValue(), "Make the key light warmer", "across the take-over");
        assert.equal(await openSession(page), "s-5");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("keeps every letter typed after a press on a live row when its click and the session come long after the press", async () => {
        // No copy: the row pressed is the live list's. Its release, then the session's view (with the deferred chunk)
        // come well past the moment a press holds typing for, as on a busy machine.
        const { page, context, problems, release, releaseDeferred } = await openHeld(returning("en"), { "quorvel.lastFirstScreen": "layout" }, {
            shown: "body",
            holdDeferred: "until-released",
        });
        release();
        const row = page.locator('#root [data-testid=session-row][data-session-id="s-5"]');
        const box = await row.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        // The press's release, and so its click, handled long after the button went down.
        await page.mouse.down();
        const pressed = await page.evaluate(() => performance.now());
        await page.keyboard.type("Make");
        await page.waitForFunction((since) => performance.now() - since > 3000, pressed);
        await page.mouse.up();
        await page.keyboard.type(" the");
        const opened = await page.evaluate(() => performance.now());
        await page.waitForFunction((since) => performance.now() - since > 3000, opened);
        await page.keyboard.type(" key light");
        releaseDeferred();
        await page.waitForFunction(() => document.activeElement?.dataset.testid === "composer-field");
        await page.keyboard.type(" warmer");
        assert.equal(await liveField(page).inputValue(), "Make the key light warmer");
        assert.equal(await openSession(page), "s-5");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("stops holding typed text that finds no text field, and the page's keys work again", async () => {
        const kept = await keptLayout("en");
        // The panes never come: the typed text has nowhere to go.
        const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li", holdDeferred: true });
        await copyRow(page, "s-5").click();
        await page.keyboard.type("Make");
        release();
        await page.waitForFunction(() => window.__QUORVEL_COPY_INPUT__?.typing === true);
        // Dropped after its lifetime (10 s), however long the panes stay away.
        await page.waitForFunction(() => window.__QUORVEL_COPY_INPUT__?.typing === false, null, { timeout: 30_000 });
        assert.deepEqual(await page.evaluate(() => window.__QUORVEL_COPY_INPUT__.actions.map((action) => action.kind)), []);
        // Space on the focused row presses it again, as on any button.
        await page.locator('#root [data-testid=session-row][data-session-id="s-2"]').focus();
        await page.keyboard.press(" ");
        await page.waitForFunction(() => document.querySelector('#root [data-testid=session-row][aria-current="page"]')?.dataset.sessionId === "s-2");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("keeps the focus on a control through the take-over", async () => {
        const kept = await keptLayout("en");
        const { page, context, problems, release } = await openHeld(returning("en"), kept, { shown: "#first-screen [data-snapshot] li" });
        await copyRow(page, "s-2").focus();
        // Every frame and task from here on notes whether the focus has fallen to the page's body.
        await page.evaluate(() => {
            window.__FOCUS_LOST__ = [];
            const note = (when) => document.activeElement === document.body && window.__FOCUS_LOST__.push(when);
            document.addEventListener("focusout", () => setTimeout(() => note("task"), 0), true);
            const frame = () => {
                note("frame");
                requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
        });
        release();
        await settled(page);
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]"));
        assert.deepEqual(await page.evaluate(() => window.__FOCUS_LOST__), []);
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.sessionId), "s-2");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("keeps what was typed and pressed in the copy when the restore took longer than the copy waits", async () => {
        const kept = await keptLayout("en");
        const slow = { ...returning("en"), answerDelayMs: { auth_restore: 4500 } };
        const { page, context, problems, release } = await openHeld(slow, kept, { shown: "#first-screen [data-snapshot] li" });
        await copyField(page).click();
        await page.keyboard.type("Fog at dusk");
        await copyRow(page, "s-1").click({ button: "right" });
        release();
        await settled(page);
        await page.getByRole("menu").waitFor();
        await page.keyboard.press("Escape");
        await page.waitForFunction(() => document.querySelector("#root [data-testid=composer-field]")?.value === "Fog at dusk");
        assert.equal(await page.evaluate(() => document.querySelector("#root [data-testid=session-view]")?.dataset.sessionId), "s-0");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("keeps a copy of the same size from start to start", async () => {
        const { page, context, problems } = await harness.open(returning("en"), { storage, colorScheme: "dark" });
        const sizes = [];
        for (let start = 0; start < 5; start += 1) {
            if (start > 0) await page.reload();
            await page.waitForFunction(() => performance.getEntriesByName("quorvel-layout-settled").length === 1);
            await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
            const kept = await page.evaluate(() => localStorage.getItem("quorvel.layoutSnapshot"));
            assert.ok(!/data-held-copy|data-snapshot/.test(kept), `start ${start + 1}: no copy inside the copy`);
            sizes.push(kept.length);
        }
        // The ages and the neutral boxes may move a few characters, never by a pane's copy.
        assert.ok(Math.max(...sizes) - Math.min(...sizes) < 500, `sizes ${sizes.join(", ")}`);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("drops what was done in the copy when the start shows the sign-in form instead", async () => {
        const kept = await keptLayout("en");
        const { page, context, problems, release } = await openHeld({ account: null, preferences: { language: "en" } }, kept, { shown: "#first-screen [data-snapshot] li" });
        await copyRow(page, "s-5").click();
        await page.keyboard.press("Control+n");
        release();
        await page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=sign-in] form"));
        assert.equal(await page.evaluate(() => window.__QUORVEL_COPY_INPUT__ ?? null), null);
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("a returning artist's start, frame by frame", () => {
    const sessions = twelveSessions();
    const storage = {
        "quorvel.lastFirstScreen": "layout",
        // The open session, as the window kept it: its conversation, composer and the inspector are drawn.
        "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-0" }, version: 0 }),
    };
    // The live layout's open session shows its example requests.
    const examplesShown = () => [...document.querySelectorAll("#root [data-testid=example]")].some((example) => example.checkVisibility({ visibilityProperty: true }));

    it("shows the page's copy, then the live layout, in one language and direction", async () => {
        for (const [language, dir] of [["en", "ltr"], ["ar", "rtl"]]) {
            // The system's language, nothing chosen: the window's language comes from the shell's locale.
            const { page, context, problems } = await harness.open({ preferences: { language: null }, locale: language === "ar" ? "ar-EG" : "en-GB", api: { sessions } }, { storage, colorScheme: "dark" });
            await page.waitForFunction(examplesShown);
            await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
            await page.addInitScript(looksRecorder);
            await page.reload();
            await page.waitForFunction(examplesShown);
            // Some frames past the last expected change, so a later one would be seen.
            await page.waitForFunction(() => window.__LOOKS__.reduce((frames, look) => frames + look.frames, 0) > 0 && window.__LOOKS__.at(-1).frames >= 20);
            const looks = await page.evaluate(() => window.__LOOKS__);
            // Frames before the page draws anything are the window's background, not a look of the layout.
            const drawn = looks.slice(looks.findIndex((look) => look.leaves > 1));
            const names = drawn.map((look) => `${look.leaves} parts at ${Math.round(look.time)} ms`);
            assert.deepEqual(new Set(drawn.map((look) => `${look.lang} ${look.dir}`)), new Set([`${language} ${dir}`]), `${language}: one language and direction`);
            assert.ok(drawn.length <= 2, `${language}: at most the copy and the live layout, saw ${drawn.length} looks: ${names.join("; ")}`);
            // The copy shows neutral boxes where values may differ between starts, never the last start's values.
            const first = drawn[0].shown;
            for (const value of [table(language)["qo.composer.reasoning.default"], table(language)["qo.examples.debug"]])
                assert.ok(!first.includes(value), `${language}: the copy does not show "${value}"`);
            assert.ok(drawn.at(-1).shown.includes(table(language)["qo.examples.debug"]), `${language}: the live layout shows the example requests`);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("lets the copy go before the examples come without showing the composer's focus ring before them", async () => {
        // This computer's applications answer only when released: the copy goes at its limit, before the examples.
        const { page, context, problems } = await harness.open({ preferences: { language: "ar" }, api: { sessions }, held: ["apps_list"] }, { storage, colorScheme: "dark" });
        await page.evaluate(() => window.__FAKE__.release("apps_list"));
        await page.waitForFunction(examplesShown);
        await page.waitForFunction(() => localStorage.getItem("quorvel.layoutSnapshot") !== null);
        // Frame by frame once the live composer is shown: whether its box draws the ring, and the examples are drawn.
        await page.addInitScript(() => {
            window.__COMPOSER_FRAMES__ = [];
            const frame = () => {
                const field = document.querySelector("#root [data-testid=composer-field]");
                if (field?.checkVisibility({ visibilityProperty: true }) && !field.closest("[inert]")) {
                    const examples = [...document.querySelectorAll("#root [data-testid=example]")].some((example) => example.checkVisibility({ visibilityProperty: true }));
                    const ring = getComputedStyle(field.parentElement).outlineStyle !== "none";
                    window.__COMPOSER_FRAMES__.push({ examples, ring, focused: document.activeElement === field });
                }
                requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);
        });
        await page.reload();
        await page.waitForFunction(() => performance.getEntriesByName("quorvel-layout-settled").length === 1, null, { timeout: 30_000 });
        assert.ok(!(await page.evaluate(examplesShown)), "the copy went with the examples: the case tested nothing");
        // Usable at once: the composer has the focus and takes what is typed.
        await page.waitForFunction(() => document.activeElement === document.querySelector("#root [data-testid=composer-field]"));
        await page.keyboard.type("Fog");
        assert.equal(await page.locator("#root [data-testid=composer-field]").inputValue(), "Fog");
        await page.evaluate(() => window.__FAKE__.release("apps_list"));
        await page.waitForFunction(examplesShown);
        await page.waitForFunction(() => window.__COMPOSER_FRAMES__.findLastIndex((frame) => !frame.examples) < window.__COMPOSER_FRAMES__.length - 20);
        const frames = await page.evaluate(() => window.__COMPOSER_FRAMES__);
        const waiting = frames.filter((frame) => !frame.examples);
        assert.ok(waiting.some((frame) => frame.focused), "the composer had the focus while the examples waited");
        assert.ok(!waiting.some((frame) => frame.ring), "the ring was drawn before the examples: a look of its own");
        // The ring comes in the examples' frame, so the window changes once.
        assert.ok(frames.find((frame) => frame.examples)?.ring, "the ring did not come with the examples");
        assert.deepEqual(problems, []);
        await context.close();
    });
});
