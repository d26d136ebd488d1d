// Browser tests of the conversation: every item kind drawn from a replayed run (screenshots in each language
// and theme), the approval card against the helper's pending approvals, the library question and scroll following.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, it } from "node:test";

import { browserHarness, results, table } from "./harness.mjs";

const harness = browserHarness();

const T0 = Date.parse("2026-05-01T10:00:00Z");
const at = (s) => new Date(T0 + s * 1000).toISOString();
const asset = (id, name, extra = {}) => ({
    id,
    provider: "shelf",
    provider_name: "Open Shelf",
    name,
    kind: "model",
    licence: "CC0-1.0",
    polygons: 12400,
    download_bytes: 3_200_000,
    size_m: [1.2, 3.4, 1.1],
    source_url: `https://shelf.test/${id}`,
    ...extra,
});

/** One run, still going, holding every item kind and a step that waits for approval. */
function everyKind() {
    let n = 0;
    const frame = (event, data) => ({ id: String(++n), event, data });
    return [
        frame("assistant_delta", { text: "## Plan\n\nI'll add **fog** to [the scene](/home/ana/Quorvel/Cliffs/cliffs v1.hip) and check `/home/ana/Quorvel/Cliffs/out/fog.vdb`.\n\n| pass | frames |\n|---|---|\n| fog | 1-120 |" }),
        frame("task_list", { tasks: [{ id: "1", title: "Inspect the scene", status: "completed" }, { id: "2", title: "Add fog volume", status: "in_progress" }, { id: "3", title: "Render preview", status: "pending" }] }),
        frame("tool_requested", { request_id: "t1", operation: "houdini__inspect", arguments: { depth: 2 } }),
        frame("tool_result", { request_id: "t1", data: { summary: "3 nodes", output: { nodes: 3 } } }),
        frame("tool_requested", { request_id: "t2", operation: "houdini.create_fog", arguments: { density: 0.4, requirements: { root: "fog_root" } } }),
        frame("tool_result", { request_id: "t2", data: { summary: "Fog added" } }),
        frame("deliverable_report", { request_id: "t2", native_project: "/home/ana/Quorvel/Cliffs/fog_v1.hip", technical_acceptance: "FAILED", failed: ["density range"] }),
        frame("tool_requested", { request_id: "t3", operation: "houdini.render_preview", arguments: {} }),
        frame("tool_result", { request_id: "t3", error: { code: "RENDER_FAILED", message: "Traceback (most recent call last):\nRuntimeError: the camera is missing" } }),
        frame("assets_permission_required", { request_id: "q0", query: "pine tree", kind: "model", providers: ["Open Shelf", "Leafy"] }),
        frame("asset_candidates", { query: "pine tree", chosen: "pine-1", candidates: [asset("pine-1", "Tall pine", { author: "Ana" }), asset("pine-2", "Short pine", { origin: "procedural" })] }),
        frame("visual_inspection", { verdict: "needs_revision", summary: "Fog is too dense near the camera.", confidence: "medium", findings: [{ aspect: "density", observation: "Fog hides the cliff", severity: "major", suggestion: "Lower density" }], items: [{ item: "render#beauty", path: "/home/ana/out/beauty.png" }] }),
        frame("run_error", { message: "The render farm did not answer." }),
        frame("run_outcome", { outcome: "partial" }),
        frame("tool_requested", { request_id: "t4", operation: "houdini.set_density", arguments: { code: "node.parm('density').set(0.2)" } }),
        frame("approval_required", { request_id: "t4", fraction: 0, message: "" }),
        frame("assets_permission_required", { request_id: "q1", query: "granite", kind: "material", providers: ["Open Shelf", "Leafy", "Stones"] }),
    ];
}

function scenario({ language = "en", theme = "dark", extraRuns = 0, approvalExpiresInMs = 95_000 } = {}) {
    const history = [{ run_id: "r1", status: "running", outcome: null, user_message: "Add fog to the cliffs and render a preview.", assistant_message: null }];
    const streams = { r1: everyKind() };
    for (let i = 0; i < extraRuns; i += 1) {
        history.unshift({ run_id: `old-${i}`, status: "completed", outcome: null, user_message: `Earlier request ${i}`, assistant_message: `Earlier answer ${i}.\n\nWith a second paragraph.` });
    }
    return {
        preferences: { language, theme },
        api: { sessions: [{ id: "s-1", title: "Cliff fog", device_id: "dev-1", workspace_id: "f1", created_at: at(0) }] },
        runs: { history: { "s-1": history }, streams, status: { r1: "running" } },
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
                    expires_at_ms: Date.now() + approvalExpiresInMs,
                    scripts: [{ script_id: "s", host: "Houdini", sha256: "9f86d081884c7d659a2feaa0c55ad015", source: "node.parm('density').set(0.2)", truncated: true }],
                },
            ],
        },
    };
}

async function open(scene, { colorScheme = "dark" } = {}) {
    const storage = {
        "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-1" }, version: 0 }),
        "ui-theme": scene.preferences.theme,
    };
    const opened = await harness.open(scene, { colorScheme, storage });
    await opened.page.getByTestId("timeline").waitFor();
    return opened;
}

/** Scrolls the conversation from top to bottom and answers every test id drawn on the way (entries draw near the view). */
async function drawnIds(page) {
    return page.evaluate(async () => {
        const el = document.querySelector("[data-testid=timeline]");
        const seen = new Set();
        const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        for (let top = 0; ; top += el.clientHeight / 2) {
            el.scrollTop = top;
            await frame();
            for (const node of el.querySelectorAll("[data-testid]")) seen.add(node.dataset.testid);
            if (el.scrollTop + el.clientHeight >= el.scrollHeight - 1) break;
        }
        return [...seen];
    });
}

/** Scrolls up until the test id is drawn. */
async function scrollTo(page, testId) {
    await page.waitForFunction(async (testId) => {
        const el = document.querySelector("[data-testid=timeline]");
        if (document.querySelector(`[data-testid=${testId}]`)) return true;
        el.scrollTop -= el.clientHeight / 2;
        return false;
    }, testId);
    await page.getByTestId(testId).first().scrollIntoViewIfNeeded();
}

const calls = (page, command) => page.evaluate((command) => window.__FAKE__.calls.filter((call) => call.command === command), command);

describe("conversation", () => {
    it("draws every item kind in each language and theme", async () => {
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            for (const theme of ["dark", "light"]) {
                const { page, context, problems } = await open(scenario({ language, theme }), { colorScheme: theme });
                await page.getByTestId("approval-card").waitFor();
                const drawn = await drawnIds(page);
                for (const id of ["question-answered", "user-message", "assistant-message", "plan-card", "group-row", "library-question", "library-assets", "inspection", "outcome", "notice", "check-failed", "saved-line", "step-row"]) {
                    assert.ok(drawn.includes(id), `${language}/${theme}: ${id} is drawn`);
                }
                assert.equal(await page.getByTestId("notice").first().getAttribute("data-tone"), "error");
                assert.match(await page.getByTestId("approval-card").innerText(), new RegExp(texts["qo.tool.approve"]));
                assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
                const timeline = page.getByTestId("timeline");
                await timeline.evaluate((el) => (el.scrollTop = 0));
                await page.screenshot({ path: path.join(results, `conversation-${language}-${theme}-top.png`) });
                await timeline.evaluate((el) => (el.scrollTop = el.scrollHeight));
                await page.screenshot({ path: path.join(results, `conversation-${language}-${theme}-bottom.png`) });
                assert.deepEqual(problems, []);
                await context.close();
            }
        }
    });

    // The decision itself is sent in "shows an approved step running …": once approved, the card goes.
    it("counts an approval down to expiry and then disables its buttons", async () => {
        // Long enough for the page to open on a loaded machine before the approval expires.
        const { page, context, problems } = await open(scenario({ approvalExpiresInMs: 25_000 }));
        const card = page.getByTestId("approval-card");
        await card.waitFor();
        assert.match(await card.innerText(), /sha256 9f86d081884c…/);
        assert.notEqual(await page.evaluate(() => document.activeElement?.dataset.testid), "approve");
        await page.getByText(table("en")["qo.tool.approvalExpired"]).waitFor({ timeout: 40_000 });
        assert.equal(await page.getByTestId("approve").isDisabled(), true);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("reads code, scripts and ids left to right in Arabic", async () => {
        const scene = scenario({ language: "ar" });
        scene.executor.pending_approvals[0].scripts[0].source = 'crate.name = "Crate"\nprint("done.")';
        const { page, context, problems } = await open(scene);
        const card = page.getByTestId("approval-card");
        await card.waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
        // Every character of the script's first line sits to the right of the one before it, and the line starts at the left.
        const script = await card.locator("pre").evaluate((pre) => {
            const text = pre.querySelector("[data-line]").firstChild;
            const line = text.textContent.split("\n")[0];
            const lefts = [...line].map((_, i) => {
                const range = document.createRange();
                range.setStart(text, i);
                range.setEnd(text, i + 1);
                return range.getBoundingClientRect().left;
            });
            const style = getComputedStyle(pre);
            return {
                direction: style.direction,
                bidi: style.unicodeBidi,
                align: style.textAlign,
                ordered: lefts.every((left, i) => i === 0 || left > lefts[i - 1]),
                // After the padding and the line numbers' column.
                startsLeft: lefts[0] - pre.getBoundingClientRect().left < 32,
            };
        });
        assert.deepEqual(script, { direction: "ltr", bidi: "isolate", align: "left", ordered: true, startsLeft: true });
        // The assistant's inline code and the path in it, and a step's arguments and ids, are left-to-right islands too.
        await scrollTo(page, "assistant-message");
        const inline = await page.getByTestId("assistant-message").first().locator("bdi.font-mono").first().evaluate((el) => getComputedStyle(el).direction);
        assert.equal(inline, "ltr");
        await scrollTo(page, "step-row");
        await page.getByTestId("step-row").first().locator("button").first().click();
        const details = page.getByTestId("step-details").first();
        await details.waitFor();
        const blocks = await details.locator("pre").evaluateAll((list) => list.map((pre) => getComputedStyle(pre).direction));
        assert.ok(blocks.length > 0 && blocks.every((direction) => direction === "ltr"), String(blocks));
        const ids = await details.locator("dd.font-mono").evaluateAll((list) => list.map((dd) => dd.dir));
        assert.ok(ids.length > 0 && ids.every((dir) => dir === "ltr"), String(ids));
        await card.scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(results, "conversation-ar-code.png") });
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("shows the approval script whole, and durations and the hash line in the interface language", async () => {
        const longScript = [
            "import hou",
            "node = hou.node('/obj/cliffs/fog')",
            "node.parm('density').set(0.2)",
            "hou.hipFile.save('/home/ana/Quorvel/Cliffs/versions/cliffs_fog_density_pass_v002_with_a_long_name.hip')",
        ].join("\n");
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const scene = scenario({ language });
            Object.assign(scene.executor.pending_approvals[0].scripts[0], { source: longScript, truncated: false });
            const { page, context, problems } = await open(scene);
            const card = page.getByTestId("approval-card");
            await card.waitFor();
            await card.scrollIntoViewIfNeeded();
            // Every line can be read: nothing runs past the box's side, and the box is as tall as the script.
            const box = await card.locator("pre").evaluate((pre) => ({
                sideways: pre.scrollWidth - pre.clientWidth,
                hidden: pre.scrollHeight - pre.clientHeight,
                text: pre.textContent,
            }));
            assert.ok(box.sideways <= 1 && box.hidden <= 1, `${language}: ${JSON.stringify(box)}`);
            assert.match(box.text, /v002_with_a_long_name\.hip'\)$/);
            // The hash's ellipsis stays right after the hash, also in a right-to-left window.
            const hash = await card.locator("p", { hasText: "sha256" }).evaluate((line) => {
                const text = line.firstChild;
                const rect = (from, length) => {
                    const range = document.createRange();
                    range.setStart(text, from);
                    range.setEnd(text, from + length);
                    return range.getBoundingClientRect();
                };
                const content = text.textContent;
                const ellipsis = rect(content.indexOf("…"), 1);
                const lastDigit = rect(content.indexOf("…") - 1, 1);
                const sha = rect(content.indexOf("sha256"), 6);
                // After "sha256": to its right on the same line, or on a later line.
                return { afterHash: ellipsis.left >= lastDigit.right - 1, afterSha: ellipsis.top > sha.bottom - 2 || ellipsis.left > sha.right };
            });
            assert.deepEqual(hash, { afterHash: true, afterSha: true }, language);
            await page.screenshot({ path: path.join(results, `approval-card-${language}.png`) });
            // Durations are written with the interface language's units.
            await scrollTo(page, "step-duration");
            const durations = await page.getByTestId("step-duration").allInnerTexts();
            assert.ok(durations.length > 0 && durations.every((text) => text === texts["qo.duration.underSecond"]), `${language}: ${durations}`);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("keeps a long approval script readable: wrapped lines hang under their line, the title and hash stay in view, the jump pill covers nothing", async () => {
        const lines = ["import hou", "for node in hou.node('/obj/cliffs').children():"];
        lines.push(`    node.parm('density').set(0.2)  # ${"keep the fog thin near the camera so the cliff reads through it; ".repeat(3)}`);
        for (let i = 0; i < 40; i += 1) lines.push(`    node.setComment('pass ${i}')`);
        for (const language of ["en", "fr", "ar"]) {
            const scene = scenario({ language, approvalExpiresInMs: 600_000 });
            Object.assign(scene.executor.pending_approvals[0].scripts[0], { source: lines.join("\n"), truncated: false });
            // Enough below the card that reading the script never reaches the end of the conversation.
            scene.runs.streams.r1.push({ id: "300", event: "assistant_delta", data: { text: "While you decide:\n\n" + "A note on the fog pass. ".repeat(120) } });
            const { page, context, problems } = await open(scene);
            const card = page.getByTestId("approval-card");
            await card.waitFor();
            await card.scrollIntoViewIfNeeded();
            // The wrapped line: its first row starts at its indent, every later row further right, and the lines
            // around it keep their numbers on their own first rows.
            const wrapped = await card.locator('[data-line="3"]').evaluate((span) => {
                const range = document.createRange();
                range.selectNodeContents(span.firstChild);
                const rows = [...range.getClientRects()].filter((rect) => rect.width > 0);
                const code = span.closest("pre").querySelector('[data-line="1"]').firstChild;
                const start = document.createRange();
                start.setStart(code, 0);
                start.setEnd(code, 1);
                const left = start.getBoundingClientRect().left;
                const next = span.nextElementSibling.getBoundingClientRect();
                return {
                    rows: rows.length,
                    hangs: rows.slice(1).every((row) => row.left > rows[0].left + 4 * (start.getBoundingClientRect().width - 0.5)),
                    firstAtCode: Math.abs(rows[0].left - left) <= 1,
                    nextBelow: next.top >= rows.at(-1).bottom - 1,
                    number: getComputedStyle(span, "::before").content,
                };
            });
            assert.ok(wrapped.rows >= 2, `${language}: ${JSON.stringify(wrapped)}`);
            assert.deepEqual({ ...wrapped, rows: 2 }, { rows: 2, hangs: true, firstAtCode: true, nextBelow: true, number: '"3"' }, language);
            await card.locator('[data-line="3"]').evaluate((span) => span.closest("pre").scrollIntoView({ block: "end" }));
            await page.screenshot({ path: path.join(results, `approval-wrapped-${language}.png`) });
            // Scrolled down through the script: the title, countdown and hash line stay at the top of the conversation.
            const timeline = page.getByTestId("timeline");
            await timeline.hover();
            const head = page.getByTestId("approval-head");
            const hash = page.getByTestId("approval-hash");
            await page.waitForFunction(() => {
                const view = document.querySelector("[data-testid=timeline]");
                const pre = document.querySelector("[data-testid=approval-card] pre");
                const top = view.getBoundingClientRect().top;
                if (pre.getBoundingClientRect().top < top - 100) return true;
                view.scrollTop += 60;
                return false;
            });
            await page.getByTestId("jump-to-latest").waitFor();
            const placed = await page.evaluate(() => {
                const rect = (id) => document.querySelector(`[data-testid=${id}]`).getBoundingClientRect();
                const view = rect("timeline");
                return {
                    headAtTop: Math.abs(rect("approval-head").top - view.top) <= 1,
                    hashUnderHead: Math.abs(rect("approval-hash").top - rect("approval-head").bottom) <= 1,
                    pillBelowConversation: rect("jump-to-latest").top >= view.bottom,
                };
            });
            assert.deepEqual(placed, { headAtTop: true, hashUnderHead: true, pillBelowConversation: true }, language);
            assert.ok(await head.isVisible() && (await hash.isVisible()));
            await page.screenshot({ path: path.join(results, `approval-scrolled-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("writes every duration by one rule and shows a run_python script as code, in each language", async () => {
        // The long line wraps in the details' box instead of scrolling it sideways.
        const script = "import bpy\nfor obj in bpy.data.objects:\n    print(obj.name, obj.location, obj.rotation_euler, obj.scale, obj.parent, obj.data, obj.material_slots, obj.modifiers)";
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const scene = scenario({ language });
            scene.runs.streams.r1.push(
                { id: "100", event: "tool_requested", data: { request_id: "py1", operation: "blender.run_python", arguments: { script, file: "/home/ana/Quorvel/Cliffs/cliffs.blend" } } },
                { id: "101", event: "tool_result", data: { request_id: "py1", data: { summary: "Printed 3 names" } } },
                { id: "102", event: "operation_usage", data: { request_id: "py1", seconds: 126.4, job_id: "job-9", status: "succeeded", technical_verification: "passed" } },
                { id: "103", event: "deliverable_report", data: { request_id: "py1", native_project: "/home/ana/Quorvel/Cliffs/cliffs_v2.blend", application: "blender" } },
            );
            const { page, context, problems } = await open(scene);
            await page.getByTestId("approval-card").waitFor();
            const expected = texts["qo.duration.minutes"].replace("{{minutes}}", "2").replace("{{seconds}}", "6");
            // The step's details: the duration in the row's units, the script in the script block, the rest as JSON.
            const row = page.getByTestId("step-row").filter({ hasText: "run python" });
            await row.scrollIntoViewIfNeeded();
            await row.locator("button").first().click();
            const details = row.getByTestId("step-details");
            await details.waitFor();
            const facts = await details.locator("dt").evaluateAll((list) => Object.fromEntries(list.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
            assert.equal(facts[texts["qo.tool.receipt.duration"]], expected, language);
            // One duration for one step: the row says what its details say.
            assert.equal(await row.getByTestId("step-duration").innerText(), expected, language);
            // The service's status words in the interface language.
            assert.equal(facts[texts["qo.tool.receipt.nativeStatus"]], texts["qo.tool.status.succeeded"], language);
            assert.equal(facts[texts["qo.tool.receipt.verification"]], texts["qo.check.passed"], language);
            const blocks = await details.locator("div:has(> p.qo-label)").evaluateAll((list) => list.map((block) => [block.firstChild.textContent, block.querySelector("pre").textContent]));
            assert.deepEqual(blocks, [
                [texts["qo.tool.script"], script],
                [texts["qo.tool.arguments"], '{\n  "file": "/home/ana/Quorvel/Cliffs/cliffs.blend"\n}'],
            ], language);
            const scriptBlock = details.locator("pre").first();
            assert.ok(await scriptBlock.evaluate((pre) => pre.scrollWidth <= pre.clientWidth + 1), `${language}: the script scrolls sideways`);
            await details.scrollIntoViewIfNeeded();
            // The inspector's receipt says the same.
            await page.getByTestId("inspector-details-toggle").click();
            const receipt = page.getByTestId("inspector-receipt").filter({ hasText: "job-9" });
            assert.ok((await receipt.innerText()).includes(`${texts["qo.tool.receipt.duration"]}: ${expected}`), `${language}: ${await receipt.innerText()}`);
            // The saved scene is among what the steps recorded.
            await page.getByTestId("inspector-artifact").filter({ hasText: "cliffs_v2.blend" }).waitFor();
            assert.equal(await page.getByText(texts["qo.inspector.noArtifacts"]).count(), 0, language);
            await page.screenshot({ path: path.join(results, `durations-script-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("shows an approval script whole in a low window, in a box that never scrolls inside itself, in English and Arabic", async () => {
        const lines = ["import bpy", ...Array.from({ length: 29 }, (_, i) => `bpy.data.objects['crate_${i}'].location.z += 0.1`)];
        for (const language of ["en", "ar"]) {
            const scene = scenario({ language, approvalExpiresInMs: 600_000 });
            Object.assign(scene.executor.pending_approvals[0].scripts[0], { source: lines.join("\n"), truncated: false });
            const storage = { "quorvel-last-session": JSON.stringify({ state: { activeSessionId: "s-1" }, version: 0 }), "ui-theme": "dark" };
            const { page, context, problems } = await harness.open(scene, { viewport: { width: 1000, height: 500 }, storage });
            const card = page.getByTestId("approval-card");
            await card.locator('[data-line="30"]').waitFor();
            const box = await card.locator("pre").evaluate((pre) => {
                const last = pre.querySelector('[data-line="30"]').getBoundingClientRect();
                return {
                    scrolls: getComputedStyle(pre).overflowY !== "visible" || pre.scrollHeight > pre.clientHeight + 1,
                    lastInside: last.bottom <= pre.getBoundingClientRect().bottom,
                };
            });
            assert.deepEqual(box, { scrolls: false, lastInside: true }, language);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("brings a tall approval card in with its top in view, in English and Arabic", async () => {
        const lines = ["import bpy", ...Array.from({ length: 45 }, (_, i) => `bpy.data.objects['crate_${i}'].location.z += 0.1`)];
        for (const language of ["en", "ar"]) {
            const scene = scenario({ language, approvalExpiresInMs: 600_000 });
            // The run waits on the approval: the card is the last thing in the conversation.
            scene.runs.streams.r1 = scene.runs.streams.r1.filter((frame) => frame.data.request_id !== "q1");
            Object.assign(scene.executor.pending_approvals[0].scripts[0], { source: lines.join("\n"), truncated: false });
            const { page, context, problems } = await open(scene);
            await page.getByTestId("approval-hash").waitFor();
            // Placed once the conversation has settled: the card's top, its warning and its hash line are in view.
            await page.waitForFunction(() => {
                const view = document.querySelector("[data-testid=timeline]").getBoundingClientRect();
                const card = document.querySelector("[data-testid=approval-card]").getBoundingClientRect();
                const hash = document.querySelector("[data-testid=approval-hash]").getBoundingClientRect();
                return card.top >= view.top && hash.bottom <= view.bottom;
            }, null, { timeout: 10_000 }).catch(() => {});
            const placed = await page.evaluate(() => {
                const view = document.querySelector("[data-testid=timeline]").getBoundingClientRect();
                const card = document.querySelector("[data-testid=approval-card]").getBoundingClientRect();
                const hash = document.querySelector("[data-testid=approval-hash]").getBoundingClientRect();
                // The decision stays in view with them, above the jump back, and nothing covers it.
                const reachable = (id) => {
                    const button = document.querySelector(`[data-testid=${id}]`).getBoundingClientRect();
                    const hit = document.elementFromPoint(button.left + button.width / 2, button.top + button.height / 2);
                    return button.top >= view.top && button.bottom <= view.bottom && hit?.closest(`[data-testid=${id}]`) !== null;
                };
                return {
                    cardTopInView: card.top >= view.top && card.top < view.bottom,
                    hashInView: hash.top >= view.top && hash.bottom <= view.bottom,
                    approve: reachable("approve"),
                    deny: reachable("deny"),
                };
            });
            assert.deepEqual(placed, { cardTopInView: true, hashInView: true, approve: true, deny: true }, language);
            // The rest of the conversation is one jump away.
            await page.getByTestId("jump-to-latest").waitFor();
            await page.screenshot({ path: path.join(results, `approval-arrives-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("shows an approved step running until its next event, and a declined one as declined with its whole reason, in English and Arabic", async () => {
        const reason = "You declined this change in the approval card, so the scene was left exactly as it was before.";
        for (const language of ["en", "ar"]) {
            const texts = table(language);
            const scene = scenario({ language, approvalExpiresInMs: 600_000 });
            scene.runs.streams.r1.push(
                { id: "400", event: "tool_requested", data: { request_id: "no1", operation: "blender.run_python", arguments: { script: "bpy.ops.object.delete()" } } },
                { id: "401", event: "tool_result", data: { request_id: "no1", error: { code: "denied", message: reason } } },
                { id: "402", event: "operation_usage", data: { request_id: "no1", status: "denied", error_code: "denied" } },
            );
            const { page, context, problems } = await open(scene);
            // Declined: its own word and tone, no error code, the reason whole and in its own direction.
            const declined = page.getByTestId("step-row").filter({ hasText: "run python" });
            await declined.scrollIntoViewIfNeeded();
            assert.equal(await declined.getAttribute("data-status"), "denied", language);
            assert.equal(await declined.getByTestId("step-status").innerText(), texts["qo.tool.status.denied"], language);
            const shown = await declined.getByTestId("step-reason").evaluate((line) => {
                const text = line.firstChild;
                const range = (from, to) => {
                    const r = document.createRange();
                    r.setStart(text, from);
                    r.setEnd(text, to);
                    return r.getBoundingClientRect();
                };
                const content = text.textContent;
                const stop = range(content.length - 1, content.length);
                const before = range(content.length - 2, content.length - 1);
                return {
                    text: content,
                    direction: getComputedStyle(line).direction,
                    whole: line.scrollWidth <= line.clientWidth + 1 && getComputedStyle(line).textOverflow !== "ellipsis",
                    stopAfterLastWord: stop.left >= before.right - 1,
                };
            });
            assert.deepEqual(shown, { text: reason, direction: "ltr", whole: true, stopAfterLastWord: true }, language);
            assert.equal(await declined.getByTestId("step-status").getAttribute("data-tone"), "muted", language);
            await declined.locator("button").first().click();
            const details = declined.getByTestId("step-details");
            await details.waitFor();
            assert.equal(await details.getByText(texts["qo.tool.receipt.error"], { exact: true }).count(), 0, language);
            await page.screenshot({ path: path.join(results, `declined-step-${language}.png`) });

            // Approved here: the card goes and the step reads as running while the helper runs it.
            const waiting = page.locator('[data-testid=step-row][data-status="awaiting_approval"]');
            await page.getByTestId("approve").scrollIntoViewIfNeeded();
            await page.getByTestId("approve").click();
            await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "executor_resolve_approval"));
            assert.deepEqual((await calls(page, "executor_resolve_approval")).map((c) => c.args), [{ requestId: "t4", approved: true, forSession: false }]);
            const running = page.locator('[data-testid=step-row][data-status="running"]');
            await page.waitForFunction(() => document.querySelectorAll("[data-testid=approval-card]").length === 0);
            assert.equal(await waiting.count(), 0, language);
            assert.equal(await running.getByTestId("step-status").innerText(), texts["qo.tool.status.running"], language);
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("keeps a long file link's name in view and previews an exported GLB from its menu, in each language", async () => {
        const glb = "/home/ana/Documents/Quorvel/crate/exports/final/with/many/nested/folders/for/the/review/of/the/crate/crate.glb";
        for (const language of ["en", "fr", "ar"]) {
            const texts = table(language);
            const scene = scenario({ language });
            scene.runs.streams.r1.push(
                { id: "200", event: "tool_requested", data: { request_id: "ex1", operation: "blender.export_glb", arguments: { requirements: { root: "crate_root" } } } },
                { id: "201", event: "tool_result", data: { request_id: "ex1", data: { summary: "Exported" } } },
                { id: "202", event: "deliverable_report", data: { request_id: "ex1", native_project: "/home/ana/Documents/Quorvel/crate/crate.blend", preview_model: glb, application: "blender", technical_acceptance: "PASSED" } },
                { id: "203", event: "assistant_delta", data: { text: `Exported the crate to \`${glb}\`.` } },
            );
            const { page, context, problems } = await open(scene);
            await page.getByTestId("approval-card").waitFor();
            const link = page.getByTestId("assistant-message").getByTestId("file-link").filter({ hasText: "crate.glb" });
            await link.scrollIntoViewIfNeeded();
            // The name is whole and last; the folders are cut at their start, so their end stays next to the name.
            const shown = await link.evaluate((button) => {
                const folders = button.querySelector("[data-testid=file-link-folders]");
                const name = button.querySelector("[data-testid=file-link-name]");
                const inner = folders.firstElementChild.getBoundingClientRect();
                const box = folders.getBoundingClientRect();
                return {
                    name: name.textContent,
                    nameWhole: name.scrollWidth <= name.clientWidth + 1,
                    foldersCut: folders.scrollWidth > folders.clientWidth,
                    nameAfterFolders: name.getBoundingClientRect().left >= box.right - 1,
                    foldersEndShown: Math.abs(inner.right - box.right) <= 1 && inner.left < box.left,
                    insideColumn: button.getBoundingClientRect().right <= button.closest("[data-testid=assistant-markdown]").getBoundingClientRect().right + 1,
                };
            });
            assert.deepEqual(shown, { name: "crate.glb", nameWhole: true, foldersCut: true, nameAfterFolders: true, foldersEndShown: true, insideColumn: true }, language);
            await page.screenshot({ path: path.join(results, `file-link-cut-${language}.png`) });
            // The exported model is the built revision's preview: the link's menu offers it.
            await link.click({ button: "right" });
            const menu = page.getByTestId("file-link-menu");
            await menu.waitFor();
            assert.equal(await menu.getByRole("menuitem").first().innerText(), texts["qo.links.preview"], language);
            await menu.getByRole("menuitem", { name: texts["qo.links.preview"] }).click();
            assert.equal(await page.getByTestId("preview-name").innerText(), "crate", language);
            // Beside the preview the column is narrower; the name is still whole. (The message is the last one.)
            await page.waitForFunction(() => {
                const view = document.querySelector("[data-testid=timeline]");
                view.scrollTop = view.scrollHeight;
                const names = [...document.querySelectorAll("[data-testid=assistant-markdown] [data-testid=file-link-name]")];
                const name = names.find((element) => element.textContent === "crate.glb");
                return name !== undefined && name.scrollWidth <= name.clientWidth + 1;
            });
            await page.screenshot({ path: path.join(results, `file-link-preview-${language}.png`) });
            assert.deepEqual(problems, []);
            await context.close();
        }
    });

    it("takes the file link's tooltip away while its menu is open", async () => {
        const { page, context, problems } = await open(scenario());
        await scrollTo(page, "assistant-message");
        const link = page.getByTestId("assistant-message").first().getByTestId("file-link").first();
        assert.ok(await link.getAttribute("title"));
        await link.click({ button: "right" });
        await page.getByTestId("file-link-menu").waitFor();
        assert.equal(await link.getAttribute("title"), null);
        await page.keyboard.press("Escape");
        await page.getByTestId("file-link-menu").waitFor({ state: "detached" });
        assert.ok(await link.getAttribute("title"));
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("answers the library question and shows the answered line", async () => {
        const { page, context, problems } = await open(scenario());
        await scrollTo(page, "library-build");
        await page.getByTestId("library-build").click();
        await page.getByTestId("question-answered").filter({ hasText: "granite" }).waitFor();
        assert.equal(await page.getByTestId("library-question").count(), 0);
        const posts = (await calls(page, "api_request")).filter((c) => c.args.path.endsWith("/assets-permission"));
        assert.deepEqual(posts.map((c) => c.args), [{ method: "POST", path: "/v1/runs/r1/assets-permission", body: { request_id: "q1", decision: "build" } }]);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("draws only the entries near the view of a long conversation and keeps the reading position", async () => {
        const { page, context, problems } = await open(scenario({ extraRuns: 300 }));
        const timeline = page.getByTestId("timeline");
        const frames = (n = 3) => page.evaluate((n) => new Promise((resolve) => {
            const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
            step(n);
        }), n);
        await page.getByTestId("approval-card").waitFor();
        await page.waitForFunction(() => {
            const el = document.querySelector("[data-testid=timeline]");
            return el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
        });
        // 600 earlier items and the replayed run's; only a few screens of them are in the page.
        const drawn = () => timeline.evaluate((el) => el.querySelectorAll("[data-entry-id]").length);
        assert.ok((await drawn()) < 60, `${await drawn()} entries drawn`);

        // The keyboard's place stays drawn while the view moves a few screens away from it.
        await page.getByTestId("approve").focus();
        await timeline.hover();
        await page.mouse.wheel(0, -300);
        await page.getByTestId("jump-to-latest").waitFor();
        await timeline.evaluate((el) => (el.scrollTop -= 3 * el.clientHeight));
        await frames();
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "approve");

        // In the middle: entries coming into the drawn range above are measured without moving what is shown.
        await timeline.evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
        await frames(4);
        const shown = () =>
            timeline.evaluate((el) => {
                const top = el.getBoundingClientRect().top;
                const entry = [...el.querySelectorAll("[data-entry-id]")].find((node) => node.getBoundingClientRect().bottom > top + 1);
                return { id: entry.dataset.entryId, offset: entry.getBoundingClientRect().top - top };
            });
        const before = await shown();
        for (let i = 0; i < 3; i += 1) {
            await timeline.evaluate((el) => (el.scrollTop -= 300));
            await frames(2);
        }
        const moved = await timeline.evaluate((el, id) => el.querySelector(`[data-entry-id="${id}"]`).getBoundingClientRect().top - el.getBoundingClientRect().top, before.id);
        assert.ok(Math.abs(moved - (before.offset + 900)) <= 2, `${before.id} moved from ${before.offset} to ${moved}`);
        assert.ok((await drawn()) < 60, `${await drawn()} entries drawn`);

        // Both ends are reachable.
        await page.waitForFunction(() => {
            const el = document.querySelector("[data-testid=timeline]");
            el.scrollTop = 0;
            return el.querySelector("[data-testid=user-message]")?.textContent === "Earlier request 299";
        });
        await page.getByTestId("jump-to-latest").click();
        await page.waitForFunction(() => {
            const el = document.querySelector("[data-testid=timeline]");
            return el.scrollHeight - el.scrollTop - el.clientHeight <= 2 && el.querySelector("[data-testid=approval-card]") !== null;
        });
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("follows the newest content until the artist scrolls up, then offers a jump back", async () => {
        const { page, context, problems } = await open(scenario({ extraRuns: 11 }));
        const timeline = page.getByTestId("timeline");
        const distance = () => timeline.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
        await page.waitForFunction(() => {
            const el = document.querySelector("[data-testid=timeline]");
            return el && el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
        });
        assert.equal(await page.getByTestId("jump-to-latest").count(), 0);
        await timeline.hover();
        await page.mouse.wheel(0, -1500);
        const jump = page.getByTestId("jump-to-latest");
        await jump.waitFor();
        assert.ok((await distance()) > 24);
        await jump.click();
        await jump.waitFor({ state: "detached" });
        await page.waitForFunction(() => {
            const el = document.querySelector("[data-testid=timeline]");
            return el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
        });
        assert.deepEqual(problems, []);
        await context.close();
    });
});
