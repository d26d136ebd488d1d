// Attachments end to end in the real application: an image owned on the CLIPBOARD selection by xclip is pasted
// into the composer with Ctrl+V, the fake helper's "media prepare" makes it ready with a thumbnail, and Send
// carries it, with the media facts, to the fake web API.
//
//   node attachments_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//        <quorvel-fake-helper> <image.png>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots of the ready chip and of the sent message are kept in the output
// folder.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
    appWithFakeHelper,
    assert,
    Checks,
    childPids,
    freePort,
    privateEnvironment,
    removeTree,
    request,
    screenshot as takeScreenshot,
    startFakeApi,
    startKeyring,
    waitFor,
    xdotool as runXdotool,
} from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, invokeBinary, fakeHelper, imageFile] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !fakeHelper || !imageFile) {
    console.error("usage: attachments_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> <image.png>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env } = privateEnvironment("quorvel-attachments-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const xdotool = (...args) => runXdotool(env, ...args);
const screenshot = (name) => takeScreenshot(env, outputDir, name);

// Attachments belong to sessions, and run streams to runs, whose ids are UUIDs.
const SESSION = "5d1f0c2e-8a3b-4c7d-9e6f-0a1b2c3d4e5f";
const RUN = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
const META = { width: 256, height: 256, codec: "png", thumbnail: true };
// The helper: connected at once when supervised; its media engine writes the thumbnail and answers ready.
const HELPER_SCENARIO = {
    runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", [], 1] }] }],
    modes: {
        version: { steps: [{ out: JSON.stringify({ version: "2.0", commit: "c0", catalog_digest: "d0", commands: ["apps", "media.prepare"] }) }] },
        apps: { steps: [{ out: JSON.stringify({ apps: [] }) }] },
        media_prepare: { steps: [{ out: "opening the file" }, { thumb: true }, { out: JSON.stringify({ status: "ready", meta: META }) }] },
    },
};

let keyringPid;
let fake;
let driver;
let clipboardOwner;
let appPid;

function apiScenario(workspaceId) {
    const session = { id: SESSION, title: "Paste test", device_id: null, workspace_id: workspaceId, created_at: "2026-05-01T10:00:00Z" };
    const run = { id: RUN, session_id: SESSION, status: "running", outcome: null, created_at: "2026-05-01T10:01:00Z", finished_at: null };
    const event = (id, name, data) => `id: ${id}\nevent: ${name}\ndata: ${JSON.stringify({ version: 1, run_id: RUN, data })}\n\n`;
    const file = join(root, "api-scenario.json");
    writeFileSync(file, JSON.stringify({
        answers: {
            "GET /v1/sessions": [{ body: [session], repeat: 500 }],
            [`GET /v1/sessions/${SESSION}/history`]: [{ body: [], repeat: 50 }],
            [`POST /v1/sessions/${SESSION}/messages`]: [{ body: run }],
            [`GET /v1/runs/${RUN}`]: [{ body: { ...run, status: "completed", finished_at: "2026-05-01T10:01:05Z" }, repeat: 50 }],
        },
        streams: [[{ data: event(1, "assistant_delta", { text: "Got the picture." }) }, { data: event(2, "run_finished", { status: "completed" }) }]],
    }));
    return file;
}

try {
    mkdirSync(join(env.HOME, "Documents"), { recursive: true });
    writeFileSync(join(env.XDG_CONFIG_HOME, "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    keyringPid = startKeyring(env);

    // The project folder, registered for the fake's account ("acc-0", the same in every fake) through the dev CLI.
    const setup = await startFakeApi(fakeApi, env);
    const created = spawnSync(invokeBinary, ["auth_login", '{"email":"a@b.c","password":"pw"}', "workspace_create", '{"name":"Paste"}'],
        { env, encoding: "utf8" });
    setup.stop();
    const workspace = JSON.parse(created.stdout.split("\n")[1] ?? "null");
    assert(workspace?.id, `workspace_create failed: ${created.stdout} ${created.stderr}`);

    fake = await startFakeApi(fakeApi, env, ["--scenario", apiScenario(workspace.id)]);
    const appCopy = appWithFakeHelper(app, fakeHelper, join(root, "app"), HELPER_SCENARIO);
    const helperRecord = join(root, "app", "resources", "executor", "record.jsonl");

    const driverPort = await freePort();
    driver = spawn(driverBinary, [`--port=${driverPort}`], { env: { ...env, LANG: "en_US.UTF-8" }, stdio: ["ignore", "inherit", "inherit"] });
    const base = `http://127.0.0.1:${driverPort}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok, 60000);
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: appCopy, args: ["--automation"] } } },
    });
    appPid = childPids(driver.pid)[0];
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const find = async (selector) => Object.values(await request(base, "POST", `${s}/element`, { using: "css selector", value: selector }))[0];
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const click = async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {});
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);
    const text = (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", [selector]);
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    // The window paints a moment after the page has changed: fonts, then a frame, then the compositor.
    const shot = async (name) => {
        await runAsync("const done = arguments[arguments.length - 1];" +
            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
        await sleep(1500);
        return screenshot(name);
    };
    const sentMessages = async () => {
        const requests = await (await fetch(`${fake.url}/fake/requests`)).json();
        return requests.filter((r) => r.method === "POST" && r.path === `/v1/sessions/${SESSION}/messages`);
    };

    await waitFor("the sign-in screen", () => present("#auth-email"), 60000);
    await type("#auth-email", "a@b.c");
    await type("#auth-password", "pw");
    await run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the session list", () => present("[data-testid=session-row]"), 30000);
    await click("[data-testid=session-row]");
    await waitFor("the composer", () => present("[data-testid=composer-field]"), 30000);
    await waitFor("the attach button", () => run("const b = document.querySelector('[data-testid=attach-button]'); return b !== null && !b.disabled;"), 30000);

    let chipId = null;
    await check("an image pasted with Ctrl+V becomes a ready chip with its thumbnail", async () => {
        clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", imageFile], { env, stdio: "ignore" });
        await waitFor("xclip to own the clipboard", () => {
            const targets = spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" });
            return targets.status === 0 && targets.stdout.includes("image/png");
        }, 60000);
        await click("[data-testid=composer-field]");
        // What the page was offered, for the failure message.
        await run("window.__pastes = []; window.addEventListener('paste', (e) => window.__pastes.push(Array.from(e.clipboardData?.types ?? [])), true);");
        const window = xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n")[0];
        xdotool("windowfocus", "--sync", window);
        xdotool("key", "--clearmodifiers", "ctrl+v");
        await waitFor("the chip", () => present("[data-testid=attachment-chip]"), 30000).catch(async (error) => {
            const focused = await run("return document.activeElement?.dataset?.testid ?? document.activeElement?.tagName;");
            await shot("attachments-paste-failure.png");
            throw new Error(`${error.message}; pastes seen: ${JSON.stringify(await run("return window.__pastes;"))}, focus: ${focused}`);
        });
        // The chip shows its size alone for a moment before preparation starts; wait for the outcome.
        const status = await waitFor("the prepared chip", async () => {
            const state = await run("return document.querySelector('[data-testid=attachment-chip]')?.dataset.state ?? null;");
            return state === "ready" || state === "problem" ? text("[data-testid=attachment-status]") : null;
        }, 60000);
        assert(status.includes("256×256"), `the chip's facts: ${status}`);
        await waitFor("the thumbnail", () => run("const i = document.querySelector('[data-testid=attachment-thumbnail]'); return i !== null && i.complete && i.naturalWidth > 0;"), 30000);
        const name = await run("return document.querySelector('[data-testid=attachment-chip]').textContent;");
        assert(/Pasted image [0-9a-f]{6}\.png/.test(name), `the chip's name: ${name}`);
        await shot("attachments-ready-chip.png");
        const starts = readFileSync(helperRecord, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line))
            .filter((entry) => entry.event === "start" && entry.argv[1] === "media");
        assert(starts.length === 1, `media prepare runs: ${starts.length}`);
        const argv = starts[0].argv.slice(2);
        assert(argv[0] === "prepare" && argv[1] === "--workspace" && argv[2] === workspace.path && argv[3] === "--id", `argv: ${argv}`);
        assert(starts[0].stdin === "null" && starts[0].stderr === "null", "the helper's standard input and error are the null device");
        chipId = argv[4];
    });

    await check("Send carries the attachment with its media facts to the web API", async () => {
        assert(chipId, "no prepared chip");
        await type("[data-testid=composer-field]", "What is in this picture?");
        await click("[data-testid=composer-send]");
        // The message waits for the helper to connect for the project folder first.
        const [sent] = await waitFor("the sent message", async () => {
            const messages = await sentMessages();
            return messages.length > 0 ? messages : null;
        }, 150000, 250);
        const body = sent.body;
        assert(body.message === "What is in this picture?", `message: ${JSON.stringify(body.message)}`);
        assert(Array.isArray(body.attachments) && body.attachments.length === 1, `attachments: ${JSON.stringify(body.attachments)}`);
        const attachment = body.attachments[0];
        assert(attachment.id === chipId && attachment.kind === "image" && attachment.media_type === "image/png", `attachment: ${JSON.stringify(attachment)}`);
        const sorted = (value) => JSON.stringify(Object.fromEntries(Object.entries(value ?? {}).sort(([a], [b]) => a.localeCompare(b))));
        assert(sorted(attachment.meta) === sorted(META), `meta: ${JSON.stringify(attachment.meta)}`);
        await waitFor("the chip to leave the composer", async () => !(await present("[data-testid=attachment-chip]")), 30000);
        const sentChip = await waitFor("the sent chip in the conversation", () => text("[data-testid=sent-attachment]"), 30000);
        assert(sentChip.includes(attachment.name), `the sent chip: ${sentChip}`);
        await shot("attachments-sent.png");
    });

    await request(base, "DELETE", s).catch(() => {});
} catch (error) {
    checks.results.push(["setup", false]);
    console.log(`FAIL setup: ${error.stack ?? error.message}`);
    try {
        screenshot("attachments-failure.png");
    } catch {
        // The screen may already be gone.
    }
} finally {
    clipboardOwner?.kill("SIGTERM");
    if (appPid) {
        try {
            process.kill(appPid, "SIGTERM");
        } catch {
            // Already gone with the driver's session.
        }
    }
    driver?.kill("SIGTERM");
    fake?.stop();
    if (keyringPid) {
        try {
            process.kill(keyringPid, "SIGTERM");
        } catch {
            // Already gone.
        }
    }
    await sleep(500);
    removeTree(root);
}
console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
