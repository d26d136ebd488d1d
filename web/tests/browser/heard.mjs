// Browser tests of what a screen reader hears and a keyboard user sees: the conversation's live region while a run
// streams (the focus staying in the composer), the names of the step progress bars, the focus shown on menu items
// and on the palette's and the quick pane's fields at 3:1, the setup's example approval card, and Escape in the
// composer during a run. Real key presses; English and Arabic where the texts or the direction matter.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, results, table, webDir } from "./harness.mjs";

const harness = browserHarness();
const axeSource = fs.readFileSync(path.join(webDir, "node_modules/axe-core/axe.min.js"), "utf8");

async function openIn(scenario, language, options = {}) {
    const opened = await harness.open(scenario, options);
    await opened.page.waitForFunction((language) => document.documentElement.lang === language, language);
    return opened;
}

const openSession = { "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-1" }, version: 0 }) };

/**
 * Session "Cliff fog" on another computer (nothing to wait for here), with no history: a message sent from the
 * composer starts "run-1", whose stream sends `frames` and stays open. The helper lists step t4's approval.
 */
function sessionScenario(language, frames, extra = {}) {
    let n = 0;
    return {
        preferences: { language, theme: "dark" },
        agentModels: { models: ["swift"], default_model: "swift", reasoning_levels: [], default_reasoning: null, details: [{ id: "swift", label: "Swift", maker: "Lab", reasoning: false, inputs: ["text"] }] },
        api: { sessions: [{ id: "s-1", title: "Cliff fog", device_id: "dev-1", workspace_id: "f1", created_at: new Date().toISOString() }] },
        runs: { history: { "s-1": [] }, streams: { "run-1": frames.map(([event, data]) => ({ id: String(++n), event, data })) }, status: { "run-1": "running" } },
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
        ...extra,
    };
}

/** Types a message into the composer and sends it with Enter, as the artist does. */
async function send(page, text) {
    const field = page.getByTestId("composer-field");
    await field.waitFor();
    await field.focus();
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
}

/** The lines the conversation's live region holds. */
const heardLines = (page) => page.getByTestId("conversation-announcer").evaluate((el) => [...el.children].map((line) => line.textContent));

/** A step's label in its state's form: "" while it runs, "done" once it succeeded, "plain" otherwise. */
const stepLabel = (texts, key, app, form = "") =>
    texts["qo.activity.inApp"].replace("{{title}}", texts[`qo.activity.${form ? `${form}.` : ""}${key}`]).replace("{{app}}", app);

describe("the conversation heard", () => {
    for (const language of ["en", "ar"]) {
        it(`says the settled reply, a step's end and the approval that waits, once each, with the focus in the composer, in ${language}`, async () => {
            const texts = table(language);
            const frames = [
                ["assistant_delta", { text: "I'll add " }],
                ["assistant_delta", { text: "**fog** to the cliffs " }],
                ["assistant_delta", { text: "and check the density." }],
                ["tool_requested", { request_id: "t1", operation: "houdini__inspect", arguments: { depth: 2 } }],
                ["tool_result", { request_id: "t1", data: { summary: "3 nodes" } }],
                ["tool_requested", { request_id: "t4", operation: "houdini.set_density", arguments: { code: "node.parm('density').set(0.2)" } }],
                ["approval_required", { request_id: "t4", fraction: 0, message: "" }],
            ];
            const { page, context, problems } = await openIn(sessionScenario(language, frames), language, { storage: openSession });
            const region = page.getByTestId("conversation-announcer");
            await region.waitFor({ state: "attached" });
            assert.deepEqual([await region.getAttribute("role"), await region.getAttribute("aria-live")], ["log", "polite"]);
            await send(page, "Add fog to the cliffs.");
            await page.getByTestId("approval-card").waitFor();
            const waiting = texts["qo.announce.approval"].replace("{{step}}", stepLabel(texts, "updateScene", "Houdini", "plain"));
            await page.waitForFunction((line) => [...document.querySelector('[data-testid="conversation-announcer"]').children].some((p) => p.textContent === line), waiting, { timeout: 5000 });
            const ended = texts["qo.announce.stepEnded"].replace("{{step}}", stepLabel(texts, "inspectScene", "Houdini", "done")).replace("{{status}}", texts["qo.tool.status.succeeded"]);
            const lines = [texts["qo.session.working"], "I'll add fog to the cliffs and check the density.", ended, waiting];
            assert.deepEqual(await heardLines(page), lines);
            // The waiting step is named as its row draws it.
            const drawn = await page.locator('[data-testid="step-row"][data-status="awaiting_approval"] > button > span').first().textContent();
            assert.equal(waiting, texts["qo.announce.approval"].replace("{{step}}", drawn));
            assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "composer-field");
            // The countdown ticks and the helper is read again: nothing is said twice.
            await page.getByTestId("approval-countdown").evaluate((el) => new Promise((resolve) => new MutationObserver(resolve).observe(el, { childList: true, characterData: true, subtree: true })));
            assert.deepEqual(await heardLines(page), lines);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }

    for (const language of ["en", "ar"]) {
        it(`says a reply that pauses inside its Markdown a whole block at a time, without its marks, in ${language}`, async () => {
            const texts = table(language);
            const done = language === "ar" ? "الضباب جاهز." : "Fog is in.";
            // The stream stays open after the last piece: the reply pauses inside the bold.
            const frames = [["assistant_delta", { text: `${done}\n\nNext **the dens` }]];
            const { page, context, problems } = await openIn(sessionScenario(language, frames), language, { storage: openSession });
            await send(page, "Fog?");
            await page.waitForFunction((line) => [...document.querySelector('[data-testid="conversation-announcer"]').children].some((p) => p.textContent.startsWith(line)), done, { timeout: 10000 });
            assert.deepEqual(await heardLines(page), [texts["qo.session.working"], done]);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }

    it("says nothing of the conversation a session opens with", async () => {
        const { page, context } = await openIn(
            {
                ...sessionScenario("en", []),
                runs: { history: { "s-1": [{ run_id: "r0", status: "completed", outcome: null, user_message: "Make fog.", assistant_message: "Fog is in." }] }, streams: {}, status: {} },
            },
            "en",
            { storage: openSession },
        );
        await page.getByTestId("assistant-message").waitFor();
        // The helper status and the other queries have answered by the time the model picker is enabled.
        await page.locator('button[data-testid="model-picker"]:not([disabled])').waitFor();
        assert.deepEqual(await heardLines(page), []);
        await context.close();
    });

    it("names the step progress bars (axe finds nothing critical or serious while steps run)", async () => {
        const frames = [
            ["tool_requested", { request_id: "s1", operation: "houdini.render_preview", arguments: {} }],
            ["tool_progress", { request_id: "s1", fraction: 0.4, message: "Frame 4 of 10" }],
            ["assistant_delta", { text: "Meanwhile the fog." }],
            ["tool_requested", { request_id: "g1", operation: "houdini__inspect", arguments: {} }],
            ["tool_result", { request_id: "g1", data: { summary: "ok" } }],
            ["tool_requested", { request_id: "g2", operation: "houdini.create_fog", arguments: {} }],
        ];
        const { page, context } = await openIn(sessionScenario("en", frames), "en", { storage: openSession });
        await send(page, "Render it.");
        await page.getByTestId("group-row").waitFor();
        const bars = await page.getByRole("progressbar").evaluateAll((list) => list.map((bar) => [bar.getAttribute("aria-label"), bar.getAttribute("aria-valuenow")]));
        const en = table("en");
        assert.deepEqual(bars, [
            [stepLabel(en, "renderPreview", "Houdini"), "40"],
            [stepLabel(en, "createObjects", "Houdini", "plain"), null],
        ]);
        await page.evaluate(axeSource);
        const violations = await page.evaluate(async () => {
            const result = await window.axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] }, resultTypes: ["violations"] });
            return result.violations.filter((v) => (v.impact === "critical" || v.impact === "serious") && v.id !== "color-contrast").map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(" ")) }));
        });
        assert.deepEqual(violations, []);
        await context.close();
    });
});

/**
 * How many pixels of `clip` change between the two looks at 3:1 or more (the WCAG contrast of each pixel's two
 * colours), and the perimeter of `box`: a ring one pixel wide all around changes that many.
 */
async function changedAtThreeToOne(page, clip, before, after) {
    return page.evaluate(
        async ([a, b]) => {
            const load = (data) =>
                new Promise((resolve, reject) => {
                    const image = new Image();
                    image.onload = () => resolve(image);
                    image.onerror = reject;
                    image.src = `data:image/png;base64,${data}`;
                });
            const pixels = async (data) => {
                const image = await load(data);
                const canvas = document.createElement("canvas");
                canvas.width = image.width;
                canvas.height = image.height;
                const context = canvas.getContext("2d");
                context.drawImage(image, 0, 0);
                return context.getImageData(0, 0, image.width, image.height).data;
            };
            const channel = (c) => {
                const s = c / 255;
                return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
            };
            const luminance = (d, i) => 0.2126 * channel(d[i]) + 0.7152 * channel(d[i + 1]) + 0.0722 * channel(d[i + 2]);
            const [x, y] = await Promise.all([pixels(a), pixels(b)]);
            let count = 0;
            for (let i = 0; i < x.length; i += 4) {
                const [l1, l2] = [luminance(x, i), luminance(y, i)];
                if ((Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05) >= 3) count += 1;
            }
            return count;
        },
        [before.toString("base64"), after.toString("base64")],
    );
}

/** Screenshots `element`'s box (and 4 px around it) in two states; asserts a ring's worth of pixels changes at 3:1. */
async function assertFocusShows(page, name, element, show, hide) {
    const box = await element.boundingBox();
    const clip = { x: Math.max(0, box.x - 4), y: Math.max(0, box.y - 4), width: box.width + 8, height: box.height + 8 };
    await hide();
    const without = await page.screenshot({ clip, path: path.join(results, `focus-3to1-${name}-without.png`) });
    await show();
    const shown = await page.screenshot({ clip, path: path.join(results, `focus-3to1-${name}-with.png`) });
    const changed = await changedAtThreeToOne(page, clip, without, shown);
    const perimeter = Math.round(2 * (box.width + box.height));
    assert.ok(changed >= perimeter, `${name}: ${changed} pixels change at 3:1, fewer than the ${perimeter} of a 1 px ring`);
}

const highlighted = (locator) => locator.evaluate((el) => el.hasAttribute("data-highlighted") || el.getAttribute("data-selected") === "true");

describe("focus shown at 3:1", () => {
    for (const theme of ["dark", "light"]) {
        it(`on the highlighted item of the menus and the palette, and on the palette's field, in the ${theme} theme`, async () => {
            const en = table("en");
            const scenario = { ...sessionScenario("en", []), preferences: { language: "en", theme } };
            const { page, context } = await openIn(scenario, "en", { storage: { ...openSession, "ui-theme": theme }, colorScheme: theme });
            await page.waitForFunction((theme) => document.documentElement.classList.contains(theme), theme);
            await page.getByTestId("composer-field").waitFor();

            // The account menu, opened from the keyboard.
            await page.getByTestId("account-menu").focus();
            await page.keyboard.press("Enter");
            const settings = page.getByRole("menuitem", { name: en["qo.sidebar.settings"] });
            const signOut = page.getByRole("menuitem", { name: en["qo.sidebar.signOut"] });
            await settings.waitFor();
            // Moves the highlight to `item` with the arrows, down first, then up.
            const highlight = async (item) => {
                for (const key of ["ArrowDown", "ArrowUp"]) for (let i = 0; i < 30 && !(await highlighted(item)); i += 1) await page.keyboard.press(key);
                assert.ok(await highlighted(item), `${await item.textContent()} highlighted`);
            };
            await assertFocusShows(page, `account-menu-${theme}`, settings, () => highlight(settings), () => highlight(signOut));
            await page.keyboard.press("Escape");
            await settings.waitFor({ state: "detached" });

            // The session list's menu, from its row.
            await page.getByTestId("session-row").first().focus();
            await page.keyboard.press("Shift+F10");
            await page.getByTestId("session-menu").waitFor();
            const rename = page.getByRole("menuitem", { name: en["qo.sidebar.rename"] });
            const remove = page.getByRole("menuitem", { name: en["qo.sidebar.delete"] });
            await assertFocusShows(page, `session-menu-${theme}`, rename, () => highlight(rename), () => highlight(remove));
            await page.keyboard.press("Escape");
            await page.getByTestId("session-menu").waitFor({ state: "detached" });

            // The palette: its chosen row and its field.
            await page.getByTestId("composer-field").focus();
            await page.keyboard.press("Control+k");
            const rows = page.getByTestId("command-palette").getByRole("option");
            await rows.first().waitFor();
            const [first, second] = [rows.nth(0), rows.nth(1)];
            await assertFocusShows(page, `palette-row-${theme}`, first, () => highlight(first), () => highlight(second));
            const field = page.getByRole("combobox", { name: en["commandPalette.title"], exact: true });
            await assertFocusShows(
                page,
                `palette-field-${theme}`,
                field,
                () => page.keyboard.press("Shift+Tab").then(() => field.focus()),
                () => field.evaluate((el) => el.blur()),
            );
            await context.close();
        });
    }

    it("on the quick pane's field in both themes", async () => {
        for (const theme of ["dark", "light"]) {
            const { page, context } = await harness.open({}, { file: "quick-pane.html", viewport: { width: 500, height: 72 }, colorScheme: theme, storage: { "ui-theme": theme } });
            const field = page.getByRole("textbox");
            await field.waitFor();
            await assertFocusShows(page, `quick-pane-${theme}`, field, () => field.focus(), () => field.evaluate((el) => el.blur()));
            await context.close();
        }
    });
});

describe("the setup's example approval", () => {
    const png = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
    const install = { version: "4.2", executable: "/opt/blender/blender", location: "/opt/blender/blender", source: "standard", supported: true };
    const setupStatus = (seen) => ({ setup_seen: seen, notice_seen: seen, approval_policy: "ask", projects_root: "/home/artist/Quorvel" });
    const setupScenario = (language) => ({
        preferences: { language },
        api: { sessions: [], devices: [] },
        answers: {
            apps_list: { apps: [{ id: "blender", name: "Blender", vendor: "Blender Foundation", installs: [install], chosen: null, searched: [], enabled: true }], origin: "helper" },
            app_icon: png,
            setup_status: setupStatus(false),
            setup_mark_seen: setupStatus(true),
            workspace_list: { workspaces: [], active_id: null, application_paths: {} },
        },
    });

    for (const language of ["en", "ar"]) {
        it(`says it is an example to the keyboard that reaches its buttons, and reads out what a button did, in ${language}`, async () => {
            const texts = table(language);
            const { page, context } = await openIn(setupScenario(language), language);
            await page.locator('[data-testid="setup-app-blender"][data-state="ready"]').waitFor();
            await page.getByTestId("setup-next").click();
            await page.getByTestId("approval-example").waitFor();
            // The step's heading has the focus; Tab reaches the example's first button.
            await page.waitForFunction(() => document.activeElement?.tagName === "H1", null, { timeout: 5000 });
            await page.keyboard.press("Tab");
            const title = texts["qo.tool.approvalTitle"].replace("{{app}}", "Blender");
            const group = page.getByRole("group", { name: `${texts["qo.setup.scenes.example"]} ${title}`, exact: true });
            const approve = group.getByRole("button", { name: texts["qo.tool.approve"], exact: true });
            assert.ok(await approve.evaluate((el) => el === document.activeElement), "Tab reaches Approve, inside the named example");
            assert.ok(await page.getByTestId("approval-example-note").isVisible());
            const result = page.getByTestId("approval-example-result");
            assert.equal(await result.getAttribute("role"), "status");
            assert.equal(await result.textContent(), "");
            await page.keyboard.press("Tab");
            await page.keyboard.press("Tab");
            await page.keyboard.press("Enter");
            await page.waitForFunction((text) => document.querySelector('[data-testid="approval-example-result"]').textContent === text, texts["qo.setup.scenes.denied"], { timeout: 5000 });
            await context.close();
        });
    }
});

describe("Escape in the composer during a run", () => {
    it("clears the draft, which Ctrl+Z brings back, and never asks to stop; Escape elsewhere still asks", async () => {
        const en = table("en");
        const frames = [["tool_requested", { request_id: "t1", operation: "houdini.render_preview", arguments: {} }]];
        const { page, context } = await openIn(sessionScenario("en", frames), "en", { storage: openSession });
        await send(page, "Render it.");
        await page.getByTestId("composer-stop").waitFor();
        const field = page.getByTestId("composer-field");
        await page.keyboard.type("and then a wider shot");
        await page.keyboard.press("Escape");
        assert.equal(await field.inputValue(), "");
        // A question would have shown by the time the field is drawn again.
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await page.getByTestId("stop-dialog").count(), 0);
        await page.keyboard.press("Escape");
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        assert.equal(await page.getByTestId("stop-dialog").count(), 0);
        await page.keyboard.press("Control+z");
        assert.equal(await field.inputValue(), "and then a wider shot");

        // Stopping stays on the stop button and on Escape outside the text field.
        await page.getByTestId("step-row").getByRole("button").first().focus();
        await page.keyboard.press("Escape");
        await page.getByTestId("stop-dialog").waitFor();
        await page.getByRole("button", { name: en["qo.session.stop.keep"] }).click();
        await page.getByTestId("stop-dialog").waitFor({ state: "detached" });
        await context.close();
    });
});
