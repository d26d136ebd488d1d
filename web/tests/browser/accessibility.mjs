// Browser tests of accessibility: axe-core's WCAG 2.1 A and AA rules on every screen in each language, where the
// keyboard focus goes when a dialog closes or the focused control goes away, and the focus ring on the controls
// that draw their own. Screenshots of the rings, before and after the focus, go to web/test-results/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, results, table, webDir } from "./harness.mjs";

const harness = browserHarness();
const axeSource = fs.readFileSync(path.join(webDir, "node_modules/axe-core/axe.min.js"), "utf8");
const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];
// The dark palette's faint colour is below 4.5:1 on purpose (docs/web.md); every other rule must pass.
const KEPT_AS_DESIGNED = new Set(["color-contrast"]);

/** axe's violations of the WCAG 2.1 A and AA rules in the page as it is now. */
async function audit(page) {
    if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
    return page.evaluate(async (tags) => {
        const result = await window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] });
        return result.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            nodes: v.nodes.map((n) => n.target.join(" ")).slice(0, 5),
            // What the contrast rule measured: the ratio and the colours.
            ...(v.id === "color-contrast" ? { measured: v.nodes.map((n) => ({ target: n.target.join(" "), ...n.any[0]?.data })) } : {}),
        }));
    }, WCAG_TAGS);
}

const moderate = {};
const contrast = {};
/** Asserts no critical or serious violation on the screen; the lesser ones and the contrast shortfalls are kept for the record. */
async function assertAccessible(page, screen) {
    const violations = await audit(page);
    const lesser = violations.filter((v) => v.impact !== "critical" && v.impact !== "serious");
    if (lesser.length > 0) moderate[screen] = lesser;
    const measured = violations.find((v) => v.id === "color-contrast")?.measured;
    if (measured) contrast[screen] = measured.map(({ target, fgColor, bgColor, contrastRatio }) => ({ target, fgColor, bgColor, contrastRatio }));
    const blocking = violations.filter((v) => (v.impact === "critical" || v.impact === "serious") && !KEPT_AS_DESIGNED.has(v.id));
    assert.deepEqual(blocking, [], screen);
}

const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
const install = (executable, extra = {}) => ({ version: "4.2", executable, location: executable, source: "standard", supported: true, ...extra });
// Blender with two versions, Houdini off, Maya not found and Nuke gone from where it was located.
const appsReport = {
    apps: [
        { id: "maya", name: "Maya", vendor: "Autodesk", installs: [], chosen: null, searched: ["/usr/autodesk"], enabled: true },
        { id: "blender", name: "Blender", vendor: "Blender Foundation", installs: [install("/opt/blender-4.2/blender"), install("/opt/blender-3.6/blender", { version: "3.6" })], chosen: null, searched: [], enabled: true },
        { id: "houdini", name: "Houdini", vendor: "SideFX", installs: [install("/opt/hfs/bin/houdini", { version: "20.5" })], chosen: null, searched: [], enabled: false },
        { id: "nuke", name: "Nuke", vendor: "Foundry", installs: [], chosen: "/gone/Nuke15", searched: [], enabled: true },
    ],
    origin: "helper",
};
const setupStatus = (seen) => ({ setup_seen: seen, notice_seen: seen, approval_policy: "ask", projects_root: "/home/artist/Quorvel" });
const appAnswers = (extra = {}) => ({
    apps_list: appsReport,
    app_icon: png,
    setup_status: setupStatus(true),
    workspace_list: { workspaces: [], active_id: null, application_paths: {} },
    apps_test: { ok: true, id: "blender", version: "4.2", seconds: 3.6, preview: png, reason: null },
    ...extra,
});
const agentModels = {
    models: ["swift", "deep"],
    default_model: "swift",
    reasoning_levels: ["low", "high"],
    default_reasoning: null,
    details: [
        { id: "swift", label: "Swift", maker: "Lab", reasoning: true, inputs: ["text", "image"] },
        { id: "deep", label: "Deep", maker: "Lab", reasoning: true, inputs: ["text"] },
    ],
};

/** One running run: a finished step, then a step that waits for the artist's approval; or, not waiting, a finished run. */
function sessionScenario(language, { waiting = true } = {}) {
    let n = 0;
    const frame = (event, data) => ({ id: String(++n), event, data });
    return {
        preferences: { language },
        agentModels,
        answers: appAnswers(),
        api: { sessions: [{ id: "s-1", title: "Cliff fog", device_id: "dev-1", workspace_id: "f1", created_at: new Date().toISOString() }] },
        runs: {
            history: { "s-1": [{ run_id: "r1", status: waiting ? "running" : "completed", outcome: null, user_message: "Add fog to the cliffs.", assistant_message: waiting ? null : "Added." }] },
            streams: {
                r1: !waiting ? [] : [
                    frame("assistant_delta", { text: "I'll add **fog** and check the density." }),
                    frame("tool_requested", { request_id: "t1", operation: "houdini__inspect", arguments: { depth: 2 } }),
                    frame("tool_result", { request_id: "t1", data: { summary: "3 nodes" } }),
                    frame("tool_requested", { request_id: "t4", operation: "houdini.set_density", arguments: { code: "node.parm('density').set(0.2)" } }),
                    frame("approval_required", { request_id: "t4", fraction: 0, message: "" }),
                ],
            },
            status: { r1: waiting ? "running" : "completed" },
        },
        executor: {
            state: "connected",
            workspace_id: "f1",
            device_id: "dev-1",
            applications: [],
            pending_approvals: [
                {
                    request_id: "t4",
                    operation: "houdini.set_density",
                    application: "houdini",
                    description: "",
                    arguments: "{}",
                    expires_at_ms: Date.now() + 600_000,
                    scripts: [{ script_id: "s", host: "Houdini", sha256: "9f86d081884c7d659a2feaa0c55ad015", source: "node.parm('density').set(0.2)", truncated: false }],
                },
            ],
        },
    };
}
const openSession = { "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-1" }, version: 0 }) };
const setupScenario = (language) => ({ preferences: { language }, api: { sessions: [], devices: [] }, answers: appAnswers({ setup_status: setupStatus(false), setup_mark_seen: setupStatus(true) }) });

async function openIn(scenario, language, storage = {}) {
    const opened = await harness.open(scenario, { storage });
    await opened.page.waitForFunction((language) => document.documentElement.lang === language, language);
    return opened;
}

/** The focused element's test id, or its id, or its tag. */
const focused = (page) =>
    page.evaluate(() => {
        const el = document.activeElement;
        return el?.dataset.testid ?? (el?.id || el?.tagName.toLowerCase()) ?? null;
    });

/** What has the focus once it is on `expected`, or after 5 s: focus moves in a later task, later on a busy machine. */
async function focusSettles(page, expected) {
    await page
        .waitForFunction(
            (expected) => {
                const el = document.activeElement;
                return (el?.dataset.testid ?? (el?.id || el?.tagName.toLowerCase())) === expected;
            },
            expected,
            { timeout: 5000 },
        )
        .catch(() => {});
    return focused(page);
}
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement);

describe("accessibility checker (axe-core, WCAG 2.1 A and AA)", () => {
    for (const language of ["en", "fr", "ar"]) {
        it(`finds nothing critical or serious on any screen in ${language}`, async () => {
            const texts = table(language);
            // Signed out: the sign-in form, also with a refused sign-in.
            {
                const error = { kind: "unauthorized", message: "Invalid credentials", status: 401, code: null, details: [] };
                const { page, context } = await openIn({ account: null, preferences: { language }, errors: { auth_login: error } }, language);
                await page.locator('[data-testid="sign-in"][data-mode="sign-in"]').waitFor();
                await assertAccessible(page, `${language} sign-in`);
                await page.locator("#auth-email").fill("ada@studio.test");
                await page.locator("#auth-password").fill("wrong");
                await page.keyboard.press("Enter");
                await page.getByTestId("auth-error").waitFor();
                await assertAccessible(page, `${language} sign-in refused`);
                await context.close();
            }
            // A new account: the three steps of the setup.
            {
                const { page, context } = await openIn(setupScenario(language), language);
                await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
                await page.locator('[data-testid="setup-app-nuke"]:not([data-state="looking"])').waitFor();
                await assertAccessible(page, `${language} setup: apps`);
                await page.getByTestId("setup-next").click();
                await page.getByTestId("approval-example").waitFor();
                await assertAccessible(page, `${language} setup: scenes`);
                await page.getByTestId("setup-next").click();
                await page.locator('[data-testid="setup-screen"][data-step="2"]').waitFor();
                await assertAccessible(page, `${language} setup: try it`);
                await context.close();
            }
            // Signed in: the session with its conversation and an approval card, the dialogs, the menus and the apps.
            {
                const { page, context } = await openIn(sessionScenario(language), language, openSession);
                await page.getByTestId("approval-card").waitFor();
                await page.getByTestId("model-picker").waitFor();
                await assertAccessible(page, `${language} session`);

                await page.keyboard.press("Control+n");
                await page.getByTestId("new-session-dialog").waitFor();
                await assertAccessible(page, `${language} new-session dialog`);
                await page.keyboard.press("Escape");
                await page.getByTestId("new-session-dialog").waitFor({ state: "detached" });

                await page.keyboard.press("Control+Comma");
                await page.getByTestId("preferences-dialog").waitFor();
                for (const pane of ["general", "appearance", "account", "about"]) {
                    await page.getByTestId(`pane-button-${pane}`).click();
                    await page.getByTestId(`pane-${pane}`).waitFor();
                    await assertAccessible(page, `${language} settings: ${pane}`);
                }
                await page.keyboard.press("Escape");
                await page.getByTestId("preferences-dialog").waitFor({ state: "detached" });

                await page.keyboard.press("Control+k");
                await page.getByTestId("command-palette").waitFor();
                await assertAccessible(page, `${language} command palette`);
                await page.keyboard.press("Escape");
                await page.getByTestId("command-palette").waitFor({ state: "detached" });

                await page.getByTestId("account-menu").click();
                await page.getByRole("menu").waitFor();
                await assertAccessible(page, `${language} account menu`);
                await page.keyboard.press("Escape");
                await page.getByRole("menu").waitFor({ state: "detached" });

                await page.getByTestId("session-list").locator("li").first().click({ button: "right" });
                await page.getByTestId("session-menu").waitFor();
                await assertAccessible(page, `${language} session menu`);
                await page.keyboard.press("Escape");
                await page.getByTestId("session-menu").waitFor({ state: "detached" });

                await page.getByTestId("nav-apps").click();
                await page.locator('[data-testid="app-row-blender"][data-state="ready"]').waitFor();
                await page.getByTestId("app-row-nuke").getByText(texts["qo.apps.locate"]).waitFor();
                await assertAccessible(page, `${language} apps page`);
                await context.close();
            }
            fs.writeFileSync(path.join(results, "axe-moderate.json"), `${JSON.stringify(moderate, null, 2)}\n`);
            fs.writeFileSync(path.join(results, "axe-contrast.json"), `${JSON.stringify(contrast, null, 2)}\n`);
        });
    }

    it("names the dialogs' close button, the resize handles, the shortcut recorder and each Locate… and Open after what it acts on", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const { page, context } = await openIn(sessionScenario(language), language, openSession);
            await page.getByTestId("approval-card").waitFor();
            const handles = await page.getByRole("separator").evaluateAll((list) => list.map((el) => el.getAttribute("aria-label")));
            assert.deepEqual(handles, [texts["titlebar.resizeLeftSidebar"], texts["titlebar.resizeRightSidebar"]], language);

            await page.keyboard.press("Control+Comma");
            const dialog = page.getByTestId("preferences-dialog");
            await dialog.getByRole("button", { name: texts["common.close"], exact: true }).waitFor();
            const recorder = await page.getByTestId("shortcut-recorder").evaluate((el) => ({ shown: el.textContent, name: el.getAttribute("aria-label") }));
            assert.deepEqual(recorder, { shown: "Ctrl+Shift+.", name: `Ctrl+Shift+., ${texts["preferences.general.quickPaneShortcut"]}` }, language);
            await page.getByTestId("pane-button-about").click();
            const open = texts["preferences.about.open"];
            assert.equal(await page.getByTestId("open-license").getAttribute("aria-label"), `${open} ${texts["preferences.about.license"]}`);
            assert.equal(await page.getByTestId("open-notices").getAttribute("aria-label"), `${open} ${texts["preferences.about.notices"]}`);
            await page.keyboard.press("Escape");

            await page.getByTestId("nav-apps").click();
            const locate = texts["qo.apps.locate"];
            await page.getByRole("button", { name: `${locate} Nuke`, exact: true }).waitFor();
            await page.getByRole("button", { name: `${locate} Maya`, exact: true }).waitFor();
            await context.close();
        }
    });
});

describe("keyboard focus", () => {
    it("goes back to what had it when a dialog, the palette or the setup closes", async () => {
        const en = table("en");
        const { page, context, problems } = await openIn(sessionScenario("en"), "en", openSession);
        await page.getByTestId("approval-card").waitFor();
        const composer = page.getByTestId("composer-field");
        const closeWithEscape = async (testId) => {
            await page.getByTestId(testId).waitFor();
            await page.keyboard.press("Escape");
            await page.getByTestId(testId).waitFor({ state: "detached" });
        };

        // The new-session dialog from its own button, pressed with the keyboard.
        const newSession = page.getByTestId("sidebar-header").getByRole("button", { name: en["qo.sidebar.newSession"] });
        await newSession.focus();
        await page.keyboard.press("Enter");
        await closeWithEscape("new-session-dialog");
        await page.waitForFunction((el) => el === document.activeElement, await newSession.elementHandle(), { timeout: 5000 }).catch(() => {});
        assert.ok(await isFocused(newSession), `new-session button, not ${await focused(page)}`);

        // The shortcuts give it back to where the artist was typing.
        for (const [keys, testId] of [["Control+n", "new-session-dialog"], ["Control+Comma", "preferences-dialog"], ["Control+k", "command-palette"]]) {
            await composer.focus();
            await page.keyboard.press(keys);
            await closeWithEscape(testId);
            assert.equal(await focusSettles(page, "composer-field"), "composer-field", keys);
        }

        // A palette command that opens a dialog: closing that dialog goes back to the palette's opener.
        await composer.focus();
        await page.keyboard.press("Control+k");
        await page.keyboard.type(en["commands.newSession.label"]);
        await page.getByTestId("palette-item-new-session").waitFor();
        await page.keyboard.press("Enter");
        await closeWithEscape("new-session-dialog");
        assert.equal(await focusSettles(page, "composer-field"), "composer-field", "palette → new session");

        // Settings from the account menu go back to the account button.
        await page.getByTestId("account-menu").click();
        await page.getByRole("menuitem", { name: en["qo.sidebar.settings"] }).click();
        await closeWithEscape("preferences-dialog");
        assert.equal(await focusSettles(page, "account-menu"), "account-menu", "account menu → settings");

        // The setup, run again from the apps page, goes back to that button, drawn again with the page.
        await page.getByTestId("nav-apps").click();
        await page.getByTestId("setup-again").focus();
        await page.keyboard.press("Enter");
        await page.getByTestId("setup-screen").waitFor();
        await page.keyboard.press("Escape");
        await page.getByTestId("setup-screen").waitFor({ state: "detached" });
        assert.equal(await focusSettles(page, "setup-again"), "setup-again", "setup");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("moves to the composer once an approval is answered", async () => {
        const { page, context } = await openIn(sessionScenario("en"), "en", openSession);
        await page.getByTestId("approve").focus();
        await page.keyboard.press("Enter");
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "executor_resolve_approval"));
        assert.equal(await focusSettles(page, "composer-field"), "composer-field");
        await context.close();
    });

    it("moves to the setup test's result line when the test ends", async () => {
        const en = table("en");
        const { page, context } = await openIn({ ...setupScenario("en"), answerDelayMs: { apps_test: 300 } }, "en");
        await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
        await page.getByTestId("setup-next").click();
        await page.getByTestId("setup-next").click();
        await page.getByRole("button", { name: en["qo.setup.try.button"].replace("{{app}}", "Blender") }).focus();
        await page.keyboard.press("Enter");
        await page.getByTestId("setup-preview").waitFor();
        assert.equal(await focusSettles(page, "setup-test"), "setup-test");
        await context.close();
    });

    it("starts in the e-mail field, marks the fields of a refused sign-in, and goes to the main region once signed in", async () => {
        const error = { kind: "unauthorized", message: "Invalid credentials", status: 401, code: null, details: [] };
        const refused = await openIn({ account: null, preferences: { language: "en" }, errors: { auth_login: error } }, "en");
        let page = refused.page;
        await page.locator('[data-testid="sign-in"]').waitFor();
        assert.equal(await focusSettles(page, "auth-email"), "auth-email");
        await page.locator("#auth-email").fill("ada@studio.test");
        await page.locator("#auth-password").fill("wrong");
        // A pointer press on the button, which is disabled while the request runs.
        await page.locator('[data-testid="sign-in"] button[type=submit]').click();
        await page.getByTestId("auth-error").waitFor();
        const marks = await page.evaluate(() =>
            ["auth-email", "auth-password"].map((id) => [document.getElementById(id).getAttribute("aria-invalid"), document.getElementById(id).getAttribute("aria-describedby")]),
        );
        assert.deepEqual(marks, [["true", "auth-error"], ["true", "auth-error"]]);
        assert.equal(await focusSettles(page, "auth-email"), "auth-email");
        await refused.context.close();

        const accepted = await openIn({ account: null, preferences: { language: "en" } }, "en");
        page = accepted.page;
        await page.locator("#auth-email").fill("ada@studio.test");
        await page.locator("#auth-password").fill("secret");
        await page.locator('[data-testid="sign-in"] button[type=submit]').click();
        await page.getByTestId("three-panel-layout").waitFor();
        assert.equal(await focusSettles(page, "main-region"), "main-region");
        await accepted.context.close();
    });
});

describe("focus ring", () => {
    /** Screenshots of a region before and after the control takes the focus; they must differ. */
    async function ringShots(page, name, control, focusBefore) {
        await focusBefore();
        const box = await control.boundingBox();
        const clip = { x: Math.max(0, box.x - 8), y: Math.max(0, box.y - 8), width: box.width + 16, height: Math.min(box.height + 16, 200) };
        const before = await page.screenshot({ clip, path: path.join(results, `focus-${name}-before.png`) });
        await control.focus();
        assert.ok(await isFocused(control), name);
        const after = await page.screenshot({ clip, path: path.join(results, `focus-${name}-after.png`) });
        assert.ok(!before.equals(after), `${name}: the focus shows`);
    }

    it("shows on the composer, the model picker, the resize handles and the shortcut recorder", async () => {
        // No run under way: the model picker can be used.
        const { page, context } = await openIn(sessionScenario("en", { waiting: false }), "en", openSession);
        await page.getByTestId("assistant-message").waitFor();
        await page.locator('button[data-testid="model-picker"]:not([disabled])').waitFor();
        const composer = page.getByTestId("composer-field");
        const somewhereElse = () => page.getByTestId("nav-apps").focus();
        // The composer's ring is drawn around its whole box.
        const composerBox = page.getByTestId("composer").locator("div.rounded-xl").first();
        await somewhereElse();
        const box = await composerBox.boundingBox();
        const clip = { x: box.x - 6, y: box.y - 6, width: box.width + 12, height: box.height + 12 };
        const before = await page.screenshot({ clip, path: path.join(results, "focus-composer-before.png") });
        await composer.focus();
        const after = await page.screenshot({ clip, path: path.join(results, "focus-composer-after.png") });
        assert.ok(!before.equals(after), "composer: the focus shows");
        // A keyboard move shows the ring on the next controls (the focus-visible rule).
        await ringShots(page, "model-picker", page.getByTestId("model-picker"), () => composer.focus());
        await ringShots(page, "resize-handle", page.getByRole("separator").first(), () => composer.focus());
        await page.keyboard.press("Control+Comma");
        await page.getByTestId("pane-general").waitFor();
        await ringShots(page, "shortcut-recorder", page.getByTestId("shortcut-recorder"), () => page.getByTestId("pane-button-general").focus());
        await context.close();
    });
});
