// Browser tests of the inspector's preview of built scenes: the latest and an older revision, the view tabs,
// a missing file, choosing a revision from the list, continuing from one, and closing the preview.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

import { chromium } from "playwright-core";

import { serve } from "./server.mjs";

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const dist = path.join(webDir, "dist");
const results = path.join(webDir, "test-results");
const fakeBridge = fs.readFileSync(path.join(webDir, "tests/browser/fake-bridge.js"), "utf8");
const table = (language) => JSON.parse(fs.readFileSync(path.join(webDir, `src/i18n/locales/${language}.json`), "utf8"));

let browser;
let server;

before(async () => {
    assert.ok(fs.existsSync(path.join(dist, "index.html")), "build the web interface first (npm run build)");
    fs.mkdirSync(results, { recursive: true });
    server = await serve(dist);
    browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu", "--no-first-run"] });
});

after(async () => {
    await browser?.close();
    server?.close();
});

/** A one-triangle GLB: enough for the viewer to frame and draw. */
function triangleGlb() {
    const positions = Buffer.from(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]).buffer);
    const gltf = {
        asset: { version: "2.0" },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0 }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0 } }] }],
        buffers: [{ byteLength: positions.length }],
        bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: positions.length }],
        accessors: [{ bufferView: 0, componentType: 5126, count: 3, type: "VEC3", min: [0, 0, 0], max: [1, 1, 0] }],
    };
    let json = Buffer.from(JSON.stringify(gltf));
    json = Buffer.concat([json, Buffer.alloc((4 - (json.length % 4)) % 4, 0x20)]);
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32LE(data.length, 0);
        head.writeUInt32LE(type, 4);
        return Buffer.concat([head, data]);
    };
    const body = Buffer.concat([chunk(0x4e4f534a, json), chunk(0x004e4942, positions)]);
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + body.length, 8);
    return Buffer.concat([header, body]).toString("base64");
}

const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const AT = "2026-12-14T10:00:00Z";
const frame = (id, event, data) => ({ id: String(id), event, data: JSON.stringify({ version: 1, run_id: "run-1", at: AT, data }) });

/**
 * One finished run that built three revisions of a ship: r1 with a model, a sheet and a front view; r2 from r1,
 * whose file is gone and which has no preview; r3 from r1 again, with only a sheet.
 */
function shipSession(language = "en") {
    const built = (n, request, deliverable) => [
        frame(n, "tool_requested", { request_id: request, operation: "blender.script", arguments: { requirements: { root: "ship_root" }, ...(deliverable.source ? { source: deliverable.source } : {}) } }),
        frame(n + 1, "tool_result", { request_id: request, data: { summary: "Built" } }),
        frame(n + 2, "deliverable_report", { request_id: request, application: "blender", execution: "SUCCEEDED", ...deliverable }),
    ];
    return {
        preferences: { language },
        api: {
            sessions: [{ id: "s-ship", title: "Ship", device_id: null, workspace_id: "w-1", created_at: AT }],
            history: { "s-ship": [{ run_id: "run-1", status: "completed", outcome: null, user_message: "Build a ship", assistant_message: "Built it.", attachments: [] }] },
        },
        replays: {
            "run-1": [
                frame(1, "run_started", {}),
                ...built(2, "req-1", {
                    native_project: "/projects/ship_v1.blend",
                    technical_acceptance: "PASSED",
                    verified: 2,
                    preview_model: "/projects/preview/ship_v1.glb",
                    preview_sheet: "/projects/preview/ship_v1_sheet.png",
                    preview_views: { front: "/projects/preview/ship_v1_front.png" },
                }),
                ...built(5, "req-2", { native_project: "/projects/ship_v2.blend", source: "/projects/ship_v1.blend", technical_acceptance: "FAILED", failed: ["scale is off"] }),
                ...built(8, "req-3", {
                    native_project: "/projects/ship_v3.blend",
                    source: "file:///projects/ship_v1.blend",
                    technical_acceptance: "PARTIAL",
                    preview_sheet: "/projects/preview/ship_v3_sheet.png",
                    visual_review: { status: "REVIEWED", verdict: "good", score: 0.8 },
                }),
                frame(11, "run_finished", { status: "completed" }),
            ],
        },
    };
}

const FILES = {
    "/projects/ship_v1.blend": null,
    "/projects/ship_v3.blend": null,
    "/projects/preview/ship_v1.glb": triangleGlb(),
    "/projects/preview/ship_v1_sheet.png": PNG,
    "/projects/preview/ship_v1_front.png": PNG,
    "/projects/preview/ship_v3_sheet.png": PNG,
};

async function open(language = "en", viewport = { width: 1100, height: 900 }) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(String(error)));
    page.on("console", (message) => {
        if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) problems.push(message.text());
    });
    await page.addInitScript(
        (scene) => {
            window.__SCENARIO__ = scene;
            localStorage.setItem("quorvel-last-session", JSON.stringify({ state: { activeSessionId: "s-ship" }, version: 0 }));
        },
        shipSession(language),
    );
    await page.addInitScript(fakeBridge);
    // The artifact gate answers per file: those listed exist inside the project, any other is gone.
    await page.addInitScript((files) => {
        const bridge = window.__QUORVEL_BRIDGE__;
        const invoke = bridge.invoke.bind(bridge);
        bridge.invoke = async (command, args) => {
            const answer = await invoke(command, args);
            const known = Object.hasOwn(files, args?.target ?? "");
            if (command === "artifact_info") {
                const name = args.target.split("/").at(-1);
                return { path: args.target, name, extension: name.split(".").at(-1), exists: known, allowed: known, bytes: known ? 1000 : 0, modified_ms: 0 };
            }
            if (command === "artifact_read") {
                if (!known || files[args.target] === null) throw { kind: "not_found", message: "This file no longer exists." };
                return files[args.target];
            }
            return answer;
        };
    }, FILES);
    await page.goto(`${server.url}/index.html`);
    await page.getByTestId("inspector-asset").waitFor();
    return { page, context, problems };
}

const preview = (page) => page.getByTestId("file-preview");
const revisionRows = (page) => page.getByTestId("preview-revision").evaluateAll((rows) => rows.map((row) => [row.innerText.replace(/\s+/g, " ").trim(), row.getAttribute("aria-current")]));
const calls = (page, command) => page.evaluate((command) => window.__FAKE__.calls.filter((call) => call.command === command).map((call) => call.args), command);
const ignoreWebGl = (problems) => problems.filter((text) => !text.includes("WebGL"));

describe("preview of built scenes", () => {
    it("shows the latest revision with its rows and revisions, then an older one chosen from the list, with its tabs", async () => {
        const { page, context, problems } = await open();
        await page.getByTestId("inspector-asset").click();
        await preview(page).waitFor();
        assert.equal(await page.getByTestId("preview-name").innerText(), "ship");
        assert.equal(await page.getByTestId("preview-revision-of").innerText(), "Revision 3 of 3");
        assert.equal(await page.getByTestId("preview-latest").innerText(), "Latest");
        assert.match(await page.getByTestId("preview-latest").getAttribute("class"), /text-verdant/);
        assert.equal(await page.getByTestId("preview-continue").count(), 0, "the latest revision has nothing to continue from");
        assert.equal(await page.getByTestId("preview-tabs").count(), 0, "one view needs no tabs");
        await page.getByTestId("image-preview").waitFor();
        assert.equal(await page.getByTestId("preview-row-nativeChecks").innerText(), "Native checks\nPartial (0 verified, 0 failed, 0 unverified)");
        assert.match(await page.getByTestId("preview-row-nativeChecks").locator("dd").getAttribute("class"), /text-ember/);
        assert.equal(await page.getByTestId("preview-row-visualReview").innerText(), "Visual review\ngood · 0.8");
        assert.equal(await page.getByTestId("preview-row-builtFrom").innerText(), "Built from\nfrom r1");
        assert.equal(await page.getByTestId("preview-row-execution").count(), 0);
        assert.deepEqual(await revisionRows(page), [
            ["r3 Partial from r1 Latest", "true"],
            ["r2 Failed", null],
            ["r1 Passed", null],
        ]);
        await page.screenshot({ path: path.join(results, "preview-latest.png") });

        await page.getByTestId("preview-revision").nth(2).click();
        await page.waitForFunction(() => document.querySelector("[data-testid=file-preview]")?.dataset.revision === "1");
        assert.equal(await page.getByTestId("preview-revision-of").innerText(), "Revision 1 of 3");
        assert.equal(await page.getByTestId("preview-latest").count(), 0);
        assert.deepEqual((await revisionRows(page)).map(([, current]) => current), [null, null, "true"]);
        assert.equal(await page.getByTestId("preview-row-builtFrom").innerText(), "Built from\nNew scene");
        assert.deepEqual(await page.getByTestId("preview-tab").allInnerTexts(), ["3D", "Sheet", "Front"]);
        assert.equal(await page.getByTestId("preview-tab").first().getAttribute("aria-selected"), "true");
        // The model tab shows the viewer (or, without WebGL, its failure text); the sheet tab releases it.
        await page.locator("[data-testid=model-viewer], [data-testid=model-viewer-failed]").first().waitFor();
        // The viewer starts while the bytes are read: wait for them to be in.
        await page.locator("[data-testid=model-viewer-loading]").waitFor({ state: "detached" });
        const drawn = (await page.getByTestId("model-viewer-canvas").count()) === 1;
        if (drawn) await page.evaluate(() => (window.__canvas = document.querySelector("[data-testid=model-viewer-canvas]")));
        await page.screenshot({ path: path.join(results, "preview-older-model.png") });
        await page.getByTestId("preview-tab").nth(1).click();
        await page.getByTestId("image-preview").waitFor();
        assert.equal(await page.locator("[data-testid=model-viewer], [data-testid=model-viewer-failed]").count(), 0);
        if (drawn) {
            // The page keeps one renderer for its viewers: put away with its drawing buffers shrunk, and lent again
            // to the next viewer rather than a new context made.
            assert.equal(await page.evaluate(() => window.__canvas.isConnected), false);
            assert.deepEqual(await page.evaluate(() => [window.__canvas.width, window.__canvas.height]), [1, 1], "the viewer shrank its drawing buffers");
            await page.getByTestId("preview-tab").first().click();
            await page.getByTestId("model-viewer-canvas").waitFor();
            assert.equal(await page.evaluate(() => document.querySelector("[data-testid=model-viewer-canvas]") === window.__canvas), true, "the next viewer made a new context");
            assert.equal(await page.evaluate(() => (window.__canvas.getContext("webgl2") ?? window.__canvas.getContext("webgl")).isContextLost()), false);
            await page.getByTestId("preview-tab").nth(1).click();
            await page.getByTestId("image-preview").waitFor();
        }

        await page.getByTestId("preview-continue").click();
        await page.waitForFunction(() => document.querySelector("[data-testid=composer-field]")?.value.startsWith("Continue from"));
        assert.equal(await page.getByTestId("composer-field").inputValue(), "Continue from revision 1 (/projects/ship_v1.blend): ");

        await page.getByTestId("preview-open").click();
        await page.getByTestId("preview-reveal").click();
        await page.waitForFunction(() => window.__FAKE__.calls.some((c) => c.command === "artifact_reveal"));
        assert.deepEqual(await calls(page, "artifact_open"), [{ target: "/projects/ship_v1.blend" }]);
        assert.deepEqual(await calls(page, "artifact_reveal"), [{ target: "/projects/ship_v1.blend" }]);

        await page.getByTestId("preview-close").click();
        await preview(page).waitFor({ state: "detached" });
        await page.getByTestId("inspector-asset").waitFor();
        assert.deepEqual(ignoreWebGl(problems), []);
        await context.close();
    });

    it("disables opening and revealing a revision whose file is gone, and says why", async () => {
        const { page, context, problems } = await open();
        await page.getByTestId("inspector-asset").click();
        await page.getByTestId("preview-revision").nth(1).click();
        await page.getByTestId("preview-file-missing").waitFor();
        const texts = table("en");
        assert.equal(await page.getByTestId("preview-file-missing").innerText(), texts["qo.preview.fileMissing"]);
        assert.equal(await page.getByTestId("preview-open").isDisabled(), true);
        assert.equal(await page.getByTestId("preview-reveal").isDisabled(), true);
        assert.equal(await page.getByTestId("preview-continue").isDisabled(), false);
        assert.equal(await page.getByTestId("preview-none").innerText(), texts["qo.preview.none"].replace("{{app}}", "Blender"));
        assert.deepEqual(await page.getByTestId("preview-failed-checks").locator("li").allInnerTexts(), ["scale is off"]);
        assert.equal(await page.getByTestId("preview-open").innerText(), "Open in Blender");
        assert.equal(await page.getByTestId("preview-reveal").innerText(), texts["qo.links.revealFolder"]);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("gives the preview room in the default window, keeps the hint off the model and wraps paths at their folders", async () => {
        const { page, context, problems } = await open("en", { width: 1000, height: 700 });
        const inspectorWidth = () => page.getByTestId("inspector-asset").evaluate((el) => el.closest("[data-panel]").getBoundingClientRect().width);
        const narrow = await inspectorWidth();
        assert.ok(narrow < 300, `the inspector starts at ${narrow} px`);
        await page.getByTestId("inspector-asset").click();
        await preview(page).waitFor();
        await page.waitForFunction(() => document.querySelector("[data-testid=file-preview]").closest("[data-panel]").getBoundingClientRect().width >= 375);
        await page.getByTestId("preview-revision").nth(2).click();
        await page.waitForFunction(() => document.querySelector("[data-testid=file-preview]")?.dataset.revision === "1");
        const viewer = page.locator("[data-testid=model-viewer], [data-testid=model-viewer-failed]").first();
        await viewer.waitFor();
        if ((await page.getByTestId("model-viewer").count()) === 1) {
            const hint = table("en")["qo.preview.controls"];
            const [model, text] = await Promise.all([viewer.boundingBox(), page.getByText(hint).boundingBox()]);
            assert.ok(text.y >= model.y + model.height, `the hint at ${text.y} overlaps the model ending at ${model.y + model.height}`);
        }
        // Every line of the file's path ends at a separator, or is the path's end.
        const lines = await page.getByTestId("preview-row-file").locator("dd").evaluate((dd) => {
            const text = dd.textContent;
            const walker = document.createTreeWalker(dd, NodeFilter.SHOW_TEXT);
            const tops = [];
            let offset = 0;
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                for (let i = 0; i < node.length; i += 1) {
                    const range = document.createRange();
                    range.setStart(node, i);
                    range.setEnd(node, i + 1);
                    tops.push([offset + i, Math.round(range.getBoundingClientRect().top)]);
                }
                offset += node.length;
            }
            const ends = tops.filter(([, top], index) => index + 1 < tops.length && tops[index + 1][1] > top).map(([at]) => text[at]);
            return { text, ends };
        });
        assert.ok(lines.ends.every((char) => char === "/"), `${lines.text} breaks after ${JSON.stringify(lines.ends)}`);
        await page.screenshot({ path: path.join(results, "preview-room.png") });
        await page.getByTestId("preview-close").click();
        await preview(page).waitFor({ state: "detached" });
        await page.waitForFunction((narrow) => Math.abs(document.querySelector("[data-testid=inspector-asset]").closest("[data-panel]").getBoundingClientRect().width - narrow) < 2, narrow);
        assert.deepEqual(ignoreWebGl(problems), []);
        await context.close();
    });

    it("keeps the French composer's placeholder and step labels whole while a preview narrows the conversation", async () => {
        const { page, context, problems } = await open("fr", { width: 1000, height: 700 });
        await page.getByTestId("inspector-asset").click();
        await preview(page).waitFor();
        await page.waitForFunction(() => document.querySelector("[data-testid=file-preview]").closest("[data-panel]").getBoundingClientRect().width >= 375);
        // The field is as tall as the placeholder's lines at the narrower width.
        await page.waitForFunction(() => {
            const field = document.querySelector("[data-testid=composer-field]");
            field.value = field.placeholder;
            const needed = field.scrollHeight;
            field.value = "";
            return field.clientHeight >= needed - 1;
        });
        const labels = await page.locator("[data-testid=group-row] > button > span:first-of-type, [data-testid=step-row] > button > span:first-of-type").evaluateAll((spans) =>
            spans.map((span) => ({ text: span.textContent, cut: span.scrollWidth > span.clientWidth + 1 })),
        );
        assert.ok(labels.length > 0 && labels.every((label) => !label.cut), JSON.stringify(labels));
        await page.screenshot({ path: path.join(results, "preview-fr-conversation.png") });
        assert.deepEqual(ignoreWebGl(problems), []);
        await context.close();
    });

    it("lays the preview out right to left in Arabic", async () => {
        const { page, context, problems } = await open("ar");
        const texts = table("ar");
        await page.getByTestId("inspector-asset").click();
        await page.getByTestId("preview-revision").nth(2).click();
        await page.waitForFunction(() => document.querySelector("[data-testid=file-preview]")?.dataset.revision === "1");
        assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
        assert.deepEqual(await page.getByTestId("preview-tab").allInnerTexts(), [texts["qo.preview.model"], texts["qo.preview.view.sheet"], texts["qo.preview.view.front"]]);
        assert.equal(await page.getByTestId("preview-revision-of").innerText(), texts["qo.preview.revisionOf"].replace("{{number}}", "1").replace("{{total}}", "3"));
        await page.getByTestId("preview-tab").nth(1).click();
        await page.getByTestId("image-preview").waitFor();
        await page.screenshot({ path: path.join(results, "preview-ar.png") });
        assert.deepEqual(ignoreWebGl(problems), []);
        await context.close();
    });
});
