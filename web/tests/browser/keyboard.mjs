// Browser tests of the keyboard alone: real key presses on the session list's menu, the panel resize handles, the
// theme choice, the sign-in form and the menus, in a left-to-right and a right-to-left language.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, results, table, webDir } from "./harness.mjs";

const harness = browserHarness();
const axeSource = fs.readFileSync(path.join(webDir, "node_modules/axe-core/axe.min.js"), "utf8");

const session = (id, title) => ({ id, title, device_id: null, workspace_id: "w-1", created_at: new Date().toISOString() });
const twoSessions = (language, extra = {}) => ({
    preferences: { language, theme: "dark" },
    api: { sessions: [session("s-1", "Cliff fog"), session("s-2", "Rocks")] },
    ...extra,
});

async function openIn(scenario, language, options = {}) {
    const opened = await harness.open(scenario, options);
    await opened.page.waitForFunction((language) => document.documentElement.lang === language, language);
    return opened;
}

/** Waits until `element` has the focus; false after 5 s (focus moves in a later task, later on a busy machine). */
const focusReaches = (page, locator) =>
    locator
        .elementHandle()
        .then((element) => page.waitForFunction((element) => element === document.activeElement, element, { timeout: 5000 }))
        .then(() => true, () => false);

const activeTestId = (page) => page.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName.toLowerCase());

describe("session list menu from the keyboard", () => {
    for (const language of ["en", "ar"]) {
        it(`opens at the focused row with Shift+F10 and the menu key, and gives the focus back to it, in ${language}`, async () => {
            const texts = table(language);
            const { page, context, problems } = await openIn(twoSessions(language), language);
            const row = page.locator('[data-testid="session-row"][data-session-id="s-2"]');
            await row.waitFor();

            for (const key of ["Shift+F10", "ContextMenu"]) {
                await row.focus();
                await page.keyboard.press(key);
                const menu = page.getByTestId("session-menu");
                await menu.waitFor();
                await page.waitForFunction(() => document.querySelector('[data-testid="session-menu"]')?.contains(document.activeElement), null, { timeout: 5000 }).catch(() => {});
                assert.ok(await menu.evaluate((el) => el.contains(document.activeElement)), `${key}: the focus is in the menu`);
                // At the row: its top edge within a row's height of the row, overlapping it across.
                const [rowBox, menuBox] = [await row.boundingBox(), await menu.boundingBox()];
                assert.ok(Math.abs(menuBox.y - (rowBox.y + rowBox.height)) <= rowBox.height, `${key}: menu at ${menuBox.y}, row at ${rowBox.y}`);
                assert.ok(menuBox.x < rowBox.x + rowBox.width && menuBox.x + menuBox.width > rowBox.x, `${key}: menu beside the row`);
                assert.equal(await page.getByTestId("session-menu").count(), 1);
                await page.keyboard.press("Escape");
                await menu.waitFor({ state: "detached" });
                assert.ok(await focusReaches(page, row), `${key}: back on the row, not ${await activeTestId(page)}`);
            }

            // Delete from the menu: the dialog keeps the focus, and gives it back to the row when it closes.
            await page.keyboard.press("Shift+F10");
            await page.getByTestId("session-menu").waitFor();
            await page.getByRole("menuitem", { name: texts["qo.sidebar.delete"] }).focus();
            await page.keyboard.press("Enter");
            const dialog = page.getByTestId("delete-session-dialog");
            await dialog.waitFor();
            await page.waitForFunction(() => document.querySelector('[data-testid="delete-session-dialog"]')?.contains(document.activeElement), null, { timeout: 5000 });
            await page.keyboard.press("Escape");
            await dialog.waitFor({ state: "detached" });
            assert.ok(await focusReaches(page, row), `after the dialog: ${await activeTestId(page)}`);
            // The row says which keys it answers to besides the menu.
            assert.equal(await row.getAttribute("aria-keyshortcuts"), "F2 Delete");
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

/** Each side panel's width in percent of the group, and its handle's value attributes. */
const panelState = (page) =>
    page.evaluate(() => {
        const group = document.getElementById("sidebar").parentElement;
        const width = (id) => (document.getElementById(id).getBoundingClientRect().width / group.getBoundingClientRect().width) * 100;
        const handles = [...document.querySelectorAll('[role="separator"][aria-label]')].map((el) => ({
            label: el.getAttribute("aria-label"),
            now: Number(el.getAttribute("aria-valuenow")),
            min: Number(el.getAttribute("aria-valuemin")),
            max: Number(el.getAttribute("aria-valuemax")),
            controls: el.getAttribute("aria-controls"),
        }));
        return { sidebar: width("sidebar"), inspector: width("inspector"), handles };
    });

describe("panel resize handles from the keyboard", () => {
    it("keep New session and its shortcut on one line at the session list's narrowest, the shortcut going first, in en, fr and ar", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const { page, context } = await openIn(twoSessions(language), language);
            await page.getByTestId("session-row").first().waitFor();
            await page.getByRole("separator", { name: texts["titlebar.resizeLeftSidebar"], exact: true }).focus();
            await page.keyboard.press("Home");
            await page.waitForFunction(() => document.querySelector('[role="separator"]')?.getAttribute("aria-valuenow") === "15");
            const button = page.getByTestId("nav-new-session");
            await page.waitForFunction(() => {
                const sidebar = document.getElementById("sidebar").getBoundingClientRect().width;
                const group = document.getElementById("sidebar").parentElement.getBoundingClientRect().width;
                return Math.abs((sidebar / group) * 100 - 15) < 1.5;
            });
            const shown = await button.evaluate((button) => {
                const box = button.getBoundingClientRect();
                const lineOf = (node) => {
                    const range = document.createRange();
                    range.selectNodeContents(node);
                    // One rectangle per row (a cut text may give its shown and cut pieces on one row).
                    const rects = [...range.getClientRects()].filter((r) => r.width > 0);
                    return rects.filter((r, i) => rects.findIndex((o) => Math.abs(o.top - r.top) < 2) === i);
                };
                const texts = [...button.querySelectorAll("span")].filter((span) => span.children.length === 0 && span.textContent.trim() !== "");
                const rows = texts.map((span) => ({ text: span.textContent, rects: lineOf(span) }));
                // What can be seen of each text: inside the button's box, and not hidden by a parent that clips it.
                const visible = (span) => {
                    const rect = span.getBoundingClientRect();
                    for (let at = span.parentElement; at && at !== button.parentElement; at = at.parentElement) {
                        const clip = at.getBoundingClientRect();
                        if (getComputedStyle(at).overflow !== "visible" && (rect.top >= clip.bottom || rect.bottom <= clip.top)) return false;
                    }
                    return rect.top >= box.top - 1 && rect.bottom <= box.bottom + 1;
                };
                return {
                    label: rows[0]?.rects.length,
                    labelVisible: visible(texts[0]),
                    shortcut: rows[1] ? { lines: rows[1].rects.length, visible: visible(texts[1]), sameRow: Math.abs(rows[1].rects[0].top - rows[0].rects[0].top) < 2 } : null,
                    height: box.height,
                };
            });
            assert.equal(shown.label, 1, `${language}: the label wraps ${JSON.stringify(shown)}`);
            assert.ok(shown.labelVisible, `${language}: ${JSON.stringify(shown)}`);
            // The shortcut is on the label's row, or not shown at all.
            assert.ok(shown.shortcut === null || !shown.shortcut.visible || (shown.shortcut.lines === 1 && shown.shortcut.sameRow), `${language}: ${JSON.stringify(shown)}`);
            assert.equal(shown.height, 32, language);
            await button.screenshot({ path: path.join(results, `new-session-narrowest-${language}.png`) });
            await context.close();
        }
    });

    // Which arrow narrows each side panel: the session list stands at the left in English and at the right in Arabic.
    for (const [language, narrowSidebar, narrowInspector] of [["en", "ArrowLeft", "ArrowRight"], ["ar", "ArrowRight", "ArrowLeft"]]) {
        it(`report their own panel and stop at its minimum, in ${language}`, async () => {
            const texts = table(language);
            const widen = (key) => (key === "ArrowLeft" ? "ArrowRight" : "ArrowLeft");
            const { page, context } = await openIn(twoSessions(language), language);
            await page.getByTestId("session-row").first().waitFor();
            const handles = {
                sidebar: page.getByRole("separator", { name: texts["titlebar.resizeLeftSidebar"], exact: true }),
                inspector: page.getByRole("separator", { name: texts["titlebar.resizeRightSidebar"], exact: true }),
            };
            /** Waits for the handle to report `value`, then checks it against the panel's width on the screen. */
            const settlesAt = async (side, value) => {
                await page
                    .waitForFunction(
                        ({ name, value }) => [...document.querySelectorAll('[role="separator"]')].some((el) => el.getAttribute("aria-label") === name && el.getAttribute("aria-valuenow") === String(value)),
                        { name: await handles[side].getAttribute("aria-label"), value },
                        { timeout: 5000 },
                    )
                    .catch(() => {});
                const state = await panelState(page);
                const handle = state.handles.find((h) => h.controls === side) ?? state.handles[side === "sidebar" ? 0 : 1];
                assert.equal(handle.now, value, `${side} handle: ${JSON.stringify(state.handles)}`);
                assert.ok(Math.abs(state[side] - value) < 1.5, `${side} is ${state[side]} % wide, its handle says ${value}`);
                assert.ok(await isFocused(handles[side]), `${side} handle keeps the focus, not ${await activeTestId(page)}`);
            };
            const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

            const start = await panelState(page);
            assert.deepEqual(
                start.handles.map(({ label, now, min, controls }) => ({ label, now, min, controls })),
                [
                    { label: texts["titlebar.resizeLeftSidebar"], now: 20, min: 15, controls: "sidebar" },
                    { label: texts["titlebar.resizeRightSidebar"], now: 24, min: 18, controls: "inspector" },
                ],
            );

            await handles.sidebar.focus();
            await page.keyboard.press(narrowSidebar);
            await settlesAt("sidebar", 15);
            await page.keyboard.press(narrowSidebar);
            await settlesAt("sidebar", 15);
            await page.keyboard.press("Enter");
            await settlesAt("sidebar", 15);
            await page.keyboard.press(widen(narrowSidebar));
            await settlesAt("sidebar", 20);
            await page.keyboard.press("End");
            await settlesAt("sidebar", 32);
            await page.keyboard.press("Home");
            await settlesAt("sidebar", 15);

            await handles.inspector.focus();
            await page.keyboard.press(narrowInspector);
            await settlesAt("inspector", 19);
            await page.keyboard.press(narrowInspector);
            await settlesAt("inspector", 18);
            await page.keyboard.press(widen(narrowInspector));
            await settlesAt("inspector", 23);
            // Both side panels are still shown (a collapse would have hidden the list and stored it hidden).
            const end = await panelState(page);
            assert.ok(end.sidebar > 10 && end.inspector > 10, JSON.stringify(end));
            const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quorvel-layout") ?? "null")?.state);
            assert.notEqual(stored?.leftSidebarVisible, false);
            await context.close();
        });
    }
});

describe("theme choice from the keyboard", () => {
    // The order on the screen is Light, Dark, System; the arrow towards the next one flips with the direction.
    for (const [language, next, previous] of [["en", "ArrowRight", "ArrowLeft"], ["ar", "ArrowLeft", "ArrowRight"]]) {
        it(`is one Tab stop whose arrows move and choose, in ${language}`, async () => {
            const { page, context } = await openIn(twoSessions(language), language, { storage: { "ui-theme": "dark" } });
            await page.getByTestId("three-panel-layout").waitFor();
            await page.keyboard.press("Control+Comma");
            await page.getByTestId("pane-button-appearance").click();
            const radio = (id) => page.getByTestId(`theme-${id}`);
            await radio("dark").waitFor();
            // Tab from the control before the group lands on the chosen theme, and the next Tab leaves the group.
            await page.getByTestId("pane-button-appearance").focus();
            let guard = 0;
            while (!(await activeTestId(page)).startsWith("theme-") && guard++ < 20) await page.keyboard.press("Tab");
            assert.equal(await activeTestId(page), "theme-dark");
            await page.keyboard.press("Tab");
            assert.ok(!(await activeTestId(page)).startsWith("theme-"), `one Tab stop, then ${await activeTestId(page)}`);
            await page.keyboard.press("Shift+Tab");
            assert.equal(await activeTestId(page), "theme-dark");

            const saved = () => page.evaluate(() => window.__FAKE__.calls.filter((c) => c.command === "save_preferences").map((c) => c.args.preferences.theme));
            for (const [key, theme] of [[next, "system"], [next, "light"], [previous, "system"], [previous, "dark"]]) {
                await page.keyboard.press(key);
                assert.ok(await focusReaches(page, radio(theme)), `${key} → ${theme}, not ${await activeTestId(page)}`);
                assert.equal(await radio(theme).getAttribute("aria-checked"), "true", `${key} chose ${theme}`);
            }
            await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
            await page.waitForFunction(() => window.__FAKE__.calls.filter((c) => c.command === "save_preferences").length === 4, null, { timeout: 5000 }).catch(() => {});
            assert.deepEqual(await saved(), ["system", "light", "system", "dark"]);
            await context.close();
        });
    }
});

describe("names and focus of the fields", () => {
    it("names the palette's search field and the quick pane's field in each language", async () => {
        const paneNames = { en: "Quick entry", fr: "Saisie rapide", ar: "إدخال سريع" };
        for (const language of ["en", "fr", "ar"]) {
            const { page, context } = await openIn(twoSessions(language), language);
            await page.getByTestId("three-panel-layout").waitFor();
            await page.keyboard.press("Control+k");
            await page.getByRole("combobox", { name: table(language)["commandPalette.title"], exact: true }).waitFor({ timeout: 5000 });
            await context.close();

            const pane = await harness.open({}, { file: "quick-pane.html", viewport: { width: 500, height: 72 }, storage: { "quorvel-language": language } });
            await pane.page.getByRole("textbox", { name: paneNames[language], exact: true }).waitFor({ timeout: 5000 });
            await pane.context.close();
        }
    });

    it("moves to the e-mail field when the registration form or the sign-in form shows", async () => {
        const en = table("en");
        const { page, context } = await openIn({ account: null, preferences: { language: "en" } }, "en");
        await page.locator('[data-testid="sign-in"][data-mode="sign-in"]').waitFor();
        const email = page.locator("#auth-email");
        for (const [button, mode] of [["qo.auth.toRegister", "register"], ["qo.auth.toSignIn", "sign-in"]]) {
            await page.getByRole("button", { name: en[button], exact: true }).focus();
            await page.keyboard.press("Enter");
            await page.locator(`[data-testid="sign-in"][data-mode="${mode}"]`).waitFor();
            assert.ok(await focusReaches(page, email), `${mode}: the focus is on ${await activeTestId(page)}`);
        }
        await context.close();
    });
});

describe("menus and dialogs", () => {
    it("shows the account menu's shortcut left to right in Arabic too", async () => {
        for (const language of ["en", "ar"]) {
            const { page, context } = await openIn(twoSessions(language), language);
            await page.getByTestId("account-menu").focus();
            await page.keyboard.press("Enter");
            const shortcut = page.locator('[data-slot="dropdown-menu-shortcut"]');
            await shortcut.waitFor();
            // Where "C" and "," are drawn: the comma follows Ctrl on the right.
            const [ctrl, comma] = await shortcut.evaluate((el) => {
                const text = el.firstChild;
                const at = (i) => {
                    const range = document.createRange();
                    range.setStart(text, i);
                    range.setEnd(text, i + 1);
                    return range.getBoundingClientRect().x;
                };
                return [at(0), at(text.textContent.length - 1)];
            });
            assert.equal(await shortcut.textContent(), "Ctrl+,");
            assert.ok(ctrl < comma, `${language}: Ctrl at ${ctrl}, comma at ${comma}`);
            await context.close();
        }
    });

    it("draws the delete button's text at 4.5:1 or more in the light and dark themes", async () => {
        for (const theme of ["light", "dark"]) {
            const { page, context } = await openIn({ ...twoSessions("en"), preferences: { language: "en", theme } }, "en", { storage: { "ui-theme": theme }, colorScheme: theme });
            await page.waitForFunction((theme) => document.documentElement.classList.contains(theme), theme);
            const row = page.getByTestId("session-row").first();
            await row.focus();
            await page.keyboard.press("Delete");
            await page.getByTestId("confirm-delete").waitFor();
            // Transitions end before the colours are measured.
            await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"), null, { timeout: 5000 }).catch(() => {});
            await page.evaluate(axeSource);
            const measured = await page.evaluate(async () => {
                const result = await window.axe.run({ include: [['[data-testid="confirm-delete"]']] }, { runOnly: { type: "rule", values: ["color-contrast"] } });
                return [...result.passes, ...result.violations].flatMap((r) => r.nodes.map((n) => n.any[0]?.data ?? {}));
            });
            assert.equal(measured.length, 1, JSON.stringify(measured));
            assert.ok(measured[0].contrastRatio >= 4.5, `${theme}: ${JSON.stringify(measured[0])}`);
            await context.close();
        }
    });
});
