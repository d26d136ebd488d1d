// Browser tests of the settings panes, the plan and usage screens, the inspector and the transcripts, with
// the fake bridge. Screenshots of each pane (en/fr/ar × dark/light) go to web/test-results/.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, results, table } from "./harness.mjs";
import { billing, builtSession, openBuiltSession } from "./scenarios.mjs";

const harness = browserHarness();

async function open(scenario = {}, { storage = {}, colorScheme = "dark", permissions = [] } = {}) {
    const opened = await harness.open(scenario, { viewport: { width: 1100, height: 720 }, colorScheme, storage, permissions });
    await opened.page.getByTestId("three-panel-layout").waitFor();
    return opened;
}

const calls = (page, command) => page.evaluate((command) => window.__FAKE__.calls.filter((c) => c.command === command), command);
const openSettings = async (page) => {
    await page.keyboard.press("Control+Comma");
    await page.getByTestId("preferences-dialog").waitFor();
};

describe("settings panes", () => {
    it("shows each pane in each language and theme, with the account pane's plan", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            for (const theme of ["dark", "light"]) {
                const { page, context, problems } = await open({ preferences: { language, theme }, billing: billing() }, { storage: { "ui-theme": theme } });
                await page.waitForFunction((language) => document.documentElement.lang === language, language);
                await openSettings(page);
                for (const pane of ["general", "appearance", "account", "about"]) {
                    await page.getByTestId(`pane-button-${pane}`).click();
                    await page.getByTestId(`pane-${pane}`).waitFor();
                    if (pane === "account") await page.getByTestId("plan-section").waitFor();
                    const shown = await page.getByTestId("preferences-dialog").innerText();
                    assert.doesNotMatch(shown, /\b(?:qo|preferences|common)\.[a-z]+\.[\w.]+/, `no raw keys in ${language} ${pane}`);
                    await page.getByTestId("preferences-dialog").screenshot({ path: path.join(results, `settings-${pane}-${language}-${theme}.png`) });
                }
                const plan = await page.getByTestId("plan-section").innerText().catch(() => null);
                assert.equal(plan, null, "the plan section is only on the account pane");
                await page.getByTestId("pane-button-account").click();
                const section = await page.getByTestId("plan-section").innerText();
                assert.ok(section.includes(texts["qo.billing.title"]) || section.toUpperCase().includes(texts["qo.billing.title"].toUpperCase()));
                assert.ok(section.includes("Studio"));
                assert.match(section, /84\s?[%٪]/, "weekly usage as a percent");
                assert.doesNotMatch(section, /[٠-٩]/, "Western digits");
                // Form controls follow the theme: the language select is not the engine's white box in dark.
                await page.getByTestId("pane-button-appearance").click();
                const colors = await page.locator("#preferences-language").evaluate((el) => getComputedStyle(el).colorScheme);
                assert.equal(colors, theme);
                assert.deepEqual(problems, []);
                await context.close();
            }
        }
    });

    it("names the command to bind by hand only where the desktop portal binds the shortcut, in English and Arabic", async () => {
        for (const language of ["en", "ar"]) {
            for (const [portal, shown] of [[false, false], [true, true]]) {
                const { page, context, problems } = await open({ preferences: { language }, shortcutsThroughPortal: portal });
                await page.waitForFunction((language) => document.documentElement.lang === language, language);
                await openSettings(page);
                await page.getByTestId("pane-general").waitFor();
                // The shortcut's row is drawn either way; the hint under it only on Wayland.
                await page.getByTestId("pane-general").getByText(table(language)["preferences.general.quickPaneShortcut"], { exact: true }).waitFor();
                assert.equal(await page.getByTestId("quick-pane-shortcut-command").count(), shown ? 1 : 0, `${language}, portal ${portal}`);
                assert.deepEqual(problems, []);
                await context.close();
            }
        }
    });

    it("lists General, Appearance and About when signed out", async () => {
        const { page, context } = await harness.open({ account: null });
        await page.locator('[data-testid="sign-in"]').waitFor();
        await page.evaluate(() => document.querySelector("[data-drag-region] button")?.click());
        await page.getByTestId("preferences-dialog").waitFor();
        const buttons = await page.locator('[data-testid^="pane-button-"]').evaluateAll((els) => els.map((el) => el.dataset.testid));
        assert.deepEqual(buttons, ["pane-button-general", "pane-button-appearance", "pane-button-about"]);
        assert.equal(await page.getByTestId("preferences-dialog").getAttribute("data-pane"), "general");
        await context.close();
    });

    it("records Ctrl+Shift+K, shows it with Reset, registers and saves it; Escape cancels without closing", async () => {
        const { page, context } = await open();
        await openSettings(page);
        const recorder = page.getByTestId("shortcut-recorder");
        assert.equal(await recorder.innerText(), "Ctrl+Shift+.");
        assert.equal(await page.getByTestId("shortcut-reset").count(), 0);
        await recorder.click();
        await page.keyboard.press("Escape");
        assert.equal(await page.getByTestId("preferences-dialog").count(), 1, "Escape while recording keeps the dialog");
        assert.equal(await recorder.getAttribute("data-recording"), null);
        await recorder.click();
        await page.keyboard.press("k");
        assert.equal(await recorder.getAttribute("data-recording"), "true", "K alone keeps waiting");
        await page.keyboard.press("Control+Shift+K");
        await page.waitForFunction(() => document.querySelector('[data-testid="shortcut-recorder"]')?.textContent === "Ctrl+Shift+K");
        const registered = (await calls(page, "update_quick_pane_shortcut")).map((c) => c.args.shortcut);
        assert.deepEqual(registered, ["CommandOrControl+Shift+K"]);
        const saved = await calls(page, "save_preferences");
        assert.equal(saved.at(-1).args.preferences.quick_pane_shortcut, "CommandOrControl+Shift+K");
        await page.getByTestId("shortcut-reset").click();
        await page.waitForFunction(() => document.querySelector('[data-testid="shortcut-reset"]') === null);
        assert.equal((await calls(page, "save_preferences")).at(-1).args.preferences.quick_pane_shortcut, null);
        assert.equal(await recorder.innerText(), "Ctrl+Shift+.");
        await context.close();
    });

    it("keeps the old shortcut and says why when registration fails", async () => {
        const error = "The shortcut is taken by another program";
        const { page, context } = await open({ errors: { update_quick_pane_shortcut: error } });
        await openSettings(page);
        await page.getByTestId("shortcut-recorder").click();
        await page.keyboard.press("Control+Alt+J");
        await page.getByText(table("en")["toast.error.shortcutFailed"]).waitFor();
        await page.getByText(error).waitFor();
        assert.equal((await calls(page, "save_preferences")).length, 0);
        await context.close();
    });

    it("shows one toast and no retry when a save fails, and rolls the registration back", async () => {
        const { page, context } = await open({ errors: { save_preferences: "disk full" } });
        await openSettings(page);
        await page.getByTestId("shortcut-recorder").click();
        await page.keyboard.press("Control+Alt+J");
        await page.waitForFunction(() => window.__FAKE__.calls.filter((c) => c.command === "update_quick_pane_shortcut").length === 2);
        await page.waitForTimeout(1500);
        assert.equal((await calls(page, "save_preferences")).length, 1, "the failed save is not retried");
        assert.deepEqual((await calls(page, "update_quick_pane_shortcut")).map((c) => c.args.shortcut), ["CommandOrControl+Alt+J", null]);
        assert.equal(await page.getByText(table("en")["toast.error.preferencesSaveFailed"]).count(), 1);
        await context.close();
    });

    it("switches theme and language from Appearance and saves them; System default stores null", async () => {
        const { page, context } = await open({ locale: "fr-CA" });
        await openSettings(page);
        await page.getByTestId("pane-button-appearance").click();
        await page.getByTestId("theme-light").click();
        await page.waitForFunction(() => document.documentElement.classList.contains("light"));
        assert.equal(await page.evaluate(() => localStorage.getItem("ui-theme")), "light");
        await page.locator("#preferences-language").selectOption("ar");
        await page.waitForFunction(() => document.documentElement.dir === "rtl");
        assert.equal((await calls(page, "save_preferences")).at(-1).args.preferences.language, "ar");
        await page.locator("#preferences-language").selectOption("system");
        await page.waitForFunction(() => document.documentElement.lang === "fr");
        const last = (await calls(page, "save_preferences")).at(-1).args.preferences;
        assert.deepEqual([last.language, last.theme], [null, "light"]);
        // The light theme survives a reload: the saved preferences agree with the stored theme.
        await page.reload();
        await page.getByTestId("three-panel-layout").waitFor();
        await page.waitForTimeout(300);
        assert.match(await page.evaluate(() => document.documentElement.className), /\blight\b/);
        await context.close();
    });

    it("keeps the stored theme when the preferences cannot be loaded", async () => {
        const { page, context } = await open({ errors: { load_preferences: "unreadable" }, preferencesDelayMs: 0 }, { storage: { "ui-theme": "light" } });
        await page.waitForTimeout(500);
        assert.match(await page.evaluate(() => document.documentElement.className), /\blight\b/);
        await context.close();
    });

    it("says why a legal text did not open when the text is there", async () => {
        const { page, context } = await open({ errors: { legal_open: { kind: "internal", message: "The document could not be opened.", status: null, code: null, details: [] } } });
        await page.waitForFunction(() => window.__FAKE__.listeners.some((l) => l.event === "quorvel://menu"));
        await page.evaluate(() => window.__FAKE__.push("quorvel://menu", { id: "about" }));
        await page.locator('[data-testid="preferences-dialog"][data-pane="about"]').waitFor();
        await page.getByTestId("open-notices").click();
        await page.getByText("The document could not be opened.").waitFor();
        assert.equal(await page.getByText(table("en")["preferences.about.legalUnavailable"]).count(), 0);
        await context.close();
    });

    it("shows the version, opens legal texts, and reports a build without them", async () => {
        const { page, context } = await open({ errors: { legal_open: { kind: "not_found", message: "missing", status: null, code: null, details: [] } } });
        // The menu's "About" item opens the settings on the About pane.
        await page.waitForFunction(() => window.__FAKE__.listeners.some((l) => l.event === "quorvel://menu"));
        await page.evaluate(() => window.__FAKE__.push("quorvel://menu", { id: "about" }));
        await page.locator('[data-testid="preferences-dialog"][data-pane="about"]').waitFor();
        await page.getByTestId("about-version").getByText("0.1.0").waitFor();
        await page.getByTestId("open-notices").click();
        await page.getByText(table("en")["preferences.about.legalUnavailable"]).waitFor();
        assert.deepEqual((await calls(page, "legal_open")).map((c) => c.args.document), ["third_party_notices"]);
        await context.close();
    });
});

describe("plan and usage", () => {
    it("blocks the composer with the block text and offers what helps", async () => {
        const resetsAt = "2026-12-17T14:05:00Z";
        const summary = billing({
            can_run: false,
            blocked_reason: "session_limit",
            usage: { session: { limited: true, used_percent: 100, state: "running", resets_at: resetsAt }, week: { limited: true, used_percent: 40, state: "running", resets_at: null } },
            extra_usage: { enabled: false, balance: "4.00", expires_at: null },
        });
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const { page, context } = await open({ ...builtSession({ preferences: { language } }), billing: summary }, { storage: openBuiltSession });
            await page.waitForFunction((language) => document.documentElement.lang === language, language);
            const banner = page.getByTestId("usage-banner");
            await banner.waitFor();
            const text = await banner.innerText();
            assert.ok(text.includes(texts["qo.billing.blocked.session_limit_until"].split("{{time}}")[0].trim()), `${language}: ${text}`);
            assert.ok(text.includes(texts["qo.billing.useExtraUsage"]));
            assert.ok(text.includes(texts["qo.billing.upgrade"]));
            assert.ok(!text.includes(texts["qo.billing.buy"]));
            assert.doesNotMatch(text, /[٠-٩]/);
            // Sending says why it cannot (the block text as a warning), keeps the draft and posts nothing.
            await page.getByTestId("composer-field").fill("Another chair");
            await page.getByTestId("composer-send").click();
            const warning = page.locator("[data-sonner-toast]").filter({ hasText: text.split("\n")[0].slice(0, 20) });
            await warning.waitFor();
            // The toast sits in the end corner, clear of the account menu in either direction.
            const [toastBox, menuBox] = [await warning.boundingBox(), await page.getByTestId("account-menu").boundingBox()];
            const apart = toastBox.x >= menuBox.x + menuBox.width || menuBox.x >= toastBox.x + toastBox.width;
            assert.ok(apart, `${language}: toast ${JSON.stringify(toastBox)} over the account menu ${JSON.stringify(menuBox)}`);
            assert.equal(await page.getByTestId("composer-field").inputValue(), "Another chair");
            assert.equal((await calls(page, "api_request")).filter((c) => c.args.path.endsWith("/messages")).length, 0);
            await page.getByTestId("account-menu").click();
            await page.getByTestId("usage-menu-item").waitFor();
            assert.equal(await page.getByTestId("usage-attention").count(), 1);
            await page.screenshot({ path: path.join(results, `usage-banner-${language}.png`) });
            await page.keyboard.press("Escape");
            await context.close();
        }
    });

    it("turns extra usage on from the banner and the block goes away with the fresh summary", async () => {
        const summary = billing({ can_run: false, blocked_reason: "week_limit", extra_usage: { enabled: false, balance: "4.00", expires_at: null } });
        const { page, context } = await open({ ...builtSession(), billing: summary }, { storage: openBuiltSession });
        await page.getByTestId("usage-banner").waitFor();
        await page.evaluate(() => {
            // The server lets the account run once extra usage is on.
            window.__SCENARIO__.billing.can_run = true;
        });
        await page.getByText(table("en")["qo.billing.useExtraUsage"]).click();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "api_request" && c.args.path === "/v1/billing/extra-usage"));
        const call = (await calls(page, "api_request")).find((c) => c.args.path === "/v1/billing/extra-usage");
        assert.deepEqual(call.args.body, { enabled: true });
        await page.getByTestId("usage-banner").waitFor({ state: "detached" });
        assert.equal(await page.getByTestId("composer-send").isDisabled(), true, "still disabled: the field is empty");
        await page.getByTestId("composer-field").fill("Go on");
        assert.equal(await page.getByTestId("composer-send").isDisabled(), false);
        await context.close();
    });

    it("shows the retry row when the summary fails, and nothing for an account without billing", async () => {
        const failing = await open({ errors: { api_request: { kind: "server", message: "boom", status: 500, code: null, details: [] } } });
        await openSettings(failing.page);
        await failing.page.getByTestId("pane-button-account").click();
        await failing.page.getByTestId("billing-retry").waitFor({ timeout: 10_000 });
        await failing.context.close();
        const none = await open({});
        await openSettings(none.page);
        await none.page.getByTestId("pane-button-account").click();
        await none.page.getByTestId("pane-account").waitFor();
        await none.page.waitForTimeout(300);
        assert.equal(await none.page.getByTestId("plan-section").count(), 0);
        assert.equal(await none.page.getByTestId("usage-attention").count(), 0);
        await none.context.close();
    });
});

describe("inspector and transcripts", () => {
    it("shows the built asset, the computer and the details of the open session", async () => {
        for (const language of ["en", "ar"]) {
            const texts = table(language);
            const { page, context, problems } = await open(builtSession({ preferences: { language } }), { storage: openBuiltSession });
            await page.waitForFunction((language) => document.documentElement.lang === language, language);
            const asset = page.getByTestId("inspector-asset");
            await asset.waitFor();
            assert.ok((await asset.innerText()).includes("hero chair"));
            assert.ok((await page.getByTestId("computer-card").innerText()).includes(texts["qo.inspector.noApps"]));
            await page.getByTestId("inspector-details-toggle").click();
            await page.getByTestId("inspector-receipt").waitFor();
            assert.ok((await page.getByTestId("inspector-receipt").innerText()).includes(texts["qo.duration.seconds"].replace("{{seconds}}", "2")));
            // The receipt's reference, then the scene the step saved.
            assert.deepEqual(await page.getByTestId("inspector-artifact").allInnerTexts(), ["artifact://hero", "/projects/hero_chair.mb"]);
            assert.ok((await page.getByTestId("inspector-usage").innerText()).includes("3"));
            await page.getByTestId("inspector-panel").screenshot({ path: path.join(results, `inspector-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("copies the transcript from the palette, only for an open session with items", async () => {
        const { page, context } = await open(builtSession(), { storage: openBuiltSession, permissions: ["clipboard-read", "clipboard-write"] });
        await page.getByTestId("inspector-asset").waitFor();
        await page.keyboard.press("Control+k");
        await page.getByTestId("palette-item-copy-transcript").click();
        await page.getByText(table("en")["qo.session.copied"]).waitFor();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        assert.ok(copied.startsWith("# Hero chair\n\n## You\n\nBuild a chair\n\n## Quorvel\n\n"), copied);
        assert.ok(copied.includes("Created 3D model in Maya — Built"));
        await page.keyboard.press("Control+k");
        await page.getByTestId("palette-item-copy-diagnostic-transcript").click();
        await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("- Session: `s-built`"));
        await context.close();
        const empty = await open({});
        await empty.page.keyboard.press("Control+k");
        await empty.page.getByTestId("command-palette").waitFor();
        assert.equal(await empty.page.getByTestId("palette-item-copy-transcript").count(), 0);
        await empty.context.close();
    });

    it("copies the transcripts from the session header's button and its More menu", async () => {
        const en = table("en");
        const { page, context, problems } = await open(builtSession(), { storage: openBuiltSession, permissions: ["clipboard-read", "clipboard-write"] });
        await page.getByTestId("inspector-asset").waitFor();
        await page.getByTestId("copy-transcript").click();
        await page.getByText(en["qo.session.copied"]).waitFor();
        const copied = await page.evaluate(() => navigator.clipboard.readText());
        assert.ok(copied.startsWith("# Hero chair\n\n## You\n\nBuild a chair"), copied);
        await page.getByTestId("session-more").click();
        await page.getByRole("menuitem", { name: en["qo.session.copyDiagnostic"] }).click();
        await page.waitForFunction(async () => (await navigator.clipboard.readText()).includes("- Session: `s-built`"));
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("layout details", () => {
    it("gives the panel resize grips at least 6 px and keeps English titles and addresses left-to-right in Arabic", async () => {
        const { page, context } = await open({
            preferences: { language: "ar" },
            api: { sessions: [{ id: "s-1", title: "Hero chair with carved oak legs", device_id: null, workspace_id: "w", created_at: new Date().toISOString() }] },
        });
        await page.waitForFunction(() => document.documentElement.dir === "rtl");
        const widths = await page.locator('[data-separator]').evaluateAll((els) => els.map((el) => el.getBoundingClientRect().width));
        assert.ok(widths.length >= 2 && widths.every((w) => w >= 6), `grip widths ${widths}`);
        const row = page.getByTestId("session-row").locator("span[dir=auto]");
        await row.waitFor();
        assert.equal(await row.evaluate((el) => getComputedStyle(el).direction), "ltr");
        const age = await page.getByTestId("session-age").innerText();
        assert.doesNotMatch(age, /[٠-٩]/);
        assert.equal(await page.getByTestId("toggle-right").getAttribute("aria-label"), table("ar")["titlebar.hideRightSidebar"]);
        assert.doesNotMatch(table("ar")["titlebar.hideRightSidebar"], /يسر|يمن/, "the panel is named, not its side");
        await context.close();
    });

    it("keeps the sign-in button in place when the error line appears", async () => {
        const { kind, ...rest } = { kind: "auth", message: "Wrong e-mail or password", status: 401, code: "INVALID_CREDENTIALS", details: [] };
        const { page, context } = await harness.open({ account: null, errors: { auth_login: { kind, ...rest } } });
        await page.locator("#auth-email").fill("ada@studio.test");
        await page.locator("#auth-password").fill("not-the-password");
        const submit = page.locator('[data-testid="sign-in"] button[type=submit]');
        const before = await submit.boundingBox();
        await submit.click();
        await page.getByTestId("auth-error").waitFor();
        const after = await submit.boundingBox();
        assert.equal(Math.round(after.y), Math.round(before.y));
        await context.close();
    });

    it("writes the quick pane's placeholder in the interface language", async () => {
        for (const [language, placeholder, dir] of [["fr", "Saisissez du texte…", "ltr"], ["ar", "اكتب نصًا…", "rtl"], ["en", "Enter text...", "ltr"]]) {
            const { page, context } = await harness.open({}, { file: "quick-pane.html", viewport: { width: 500, height: 72 }, storage: { "quorvel-language": language } });
            assert.equal(await page.locator("input").getAttribute("placeholder"), placeholder);
            assert.equal(await page.evaluate(() => document.documentElement.dir), dir);
            await context.close();
        }
    });
});
