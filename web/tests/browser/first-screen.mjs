// The sign-in screen the page draws itself, before the main script: shown in the window's language, taken over
// by the main script without a visible change, with what the artist typed, pressed and submitted carried over.
// Each page's main script is held back until the test lets it load, as a slow machine would hold it. Screenshots
// before and after the take-over go to web/test-results/.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, fakeBridge, results, table } from "./harness.mjs";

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
 *  language tables' chunks and the images, as a busy machine does. */
async function openHeld(scenario, storage = {}, { tableDelayMs = 0 } = {}) {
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
    await context.route(/\/assets\/main-[^/]+\.js$/, async (route) => {
        await released;
        await route.continue();
    });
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
    await page.goto(`${harness.server.url}/index.html`, { waitUntil: "commit" });
    // Parsed: the page keeps only the chosen language's screen.
    await page.waitForFunction(() => document.readyState !== "loading");
    await page.locator("#first-screen [data-testid=sign-in] form").waitFor();
    return { page, context, problems, release };
}

const takenOver = (page) => page.waitForFunction(() => !document.getElementById("first-screen") && document.querySelector("#root [data-testid=sign-in] form"));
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
            const after = await page.screenshot({ path: path.join(results, `first-screen-${language}-taken-over.png`) });
            assert.ok(before.equals(after), `${language}: the screen looks the same before and after the take-over`);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("waits for a slow restore rather than showing a spinner in the page's screen's place", async () => {
        const { page, context, release } = await openHeld(signedOut("en", { held: ["auth_restore"] }));
        await page.evaluate(() => document.fonts.ready);
        const before = await page.screenshot();
        release();
        await page.waitForFunction(() => window.__FAKE__.calls.some((call) => call.command === "auth_restore"));
        // Longer than the first render's usual wait for what it needs, well short of the page screen's own.
        await page.waitForTimeout(600);
        assert.equal(await page.locator("#first-screen [data-testid=sign-in] form").count(), 1, "still the page's screen while the restore is asked");
        assert.ok(before.equals(await page.screenshot()), "nothing else drawn meanwhile");
        await page.evaluate(() => window.__FAKE__.release("auth_restore"));
        await takenOver(page);
        await page.evaluate(() => document.fonts.ready);
        assert.ok(before.equals(await page.screenshot()), "taken over without a visible change");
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
