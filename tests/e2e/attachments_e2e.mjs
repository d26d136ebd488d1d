// Attachments end to end in the real application: an image owned on the CLIPBOARD selection by xclip is pasted
// into the composer with Ctrl+V, the fake helper's "media prepare" makes it ready with a thumbnail, and Send
// carries it, with the media facts, to the fake web API. Files copied as a "text/uri-list" (and as GNOME's
// "x-special/gnome-copied-files") paste as chips of their own. A GLB that an earlier step built, named in the
// assistant's answer, opens from its file link's "Preview" in the inspector, whose viewer must paint the model:
// the window's pixels inside the viewer are compared with the same area with the viewer's canvas hidden. A Blender
// scene the same run saved opens with "Open in Blender" on a desktop that has no application for .blend files: the
// stand-in Blender chosen on the applications page is started with the scene's path, and once that program is gone
// the error names it.
//
//   node attachments_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//        <quorvel-fake-helper> <image.png>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots of the ready chip, the sent message, the pasted files, the
// model preview and Open in Blender are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import {
    appWithFakeHelper,
    assert,
    Checks,
    SIGN_IN_TAKEN_OVER,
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
// Two stand-in Blender installs, as a tarball leaves them: no desktop entry names them. Each writes the arguments it
// was started with (each ended by a NUL) to its own record.
const standIns = ["4.2", "4.1"].map((version) => ({
    version,
    executable: join(root, "apps", `blender-${version}`, "blender"),
    record: join(root, `opened-by-blender-${version}`),
}));
const standInScript = ({ record }) => `#!/bin/sh
printf '%s\\0' "$@" > '${record}.part' && mv '${record}.part' '${record}'
`;
const blenderListing = {
    apps: [{
        id: "blender", name: "Blender", vendor: "Blender Foundation", searched: [join(root, "apps")],
        installs: standIns.map(({ version, executable }) => ({ version, executable, location: executable, source: "standard", supported: true })),
    }],
};
// The helper: connected at once when supervised; its media engine writes the thumbnail and answers ready.
const HELPER_SCENARIO = {
    runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", [], 1] }] }],
    modes: {
        version: { steps: [{ out: JSON.stringify({ version: "2.0", commit: "c0", catalog_digest: "d0", commands: ["apps", "media.prepare"] }) }] },
        apps: { steps: [{ listing: blenderListing }] },
        media_prepare: { steps: [{ out: "opening the file" }, { thumb: true }, { out: JSON.stringify({ status: "ready", meta: META }) }] },
    },
};

let keyringPid;
let fake;
let driver;
let clipboardOwner;
let appPid;

// An earlier run of the session built the model the preview shows; its events come back when the session opens.
const MODEL_RUN = "3c2b1a09-8f7e-4d6c-9b5a-4f3e2d1c0b9a";
const EXPORT_REQUEST = "req-export-crate";
const SAVE_REQUEST = "req-save-shot";

/** A GLB of a red cube (glTF 2.0: positions, normals, indices and one material), small enough to write here. */
function cubeGlb() {
    const positions = [];
    const normals = [];
    const indices = [];
    const axes = [[1, 0, 0], [0, 1, 0], [0, 0, 1]];
    for (const [axis, n] of axes.flatMap((a, i) => [[i, a], [i, a.map((c) => -c)]])) {
        // Two unit vectors across the face, u × v = n, so the corners run counter-clockwise seen from outside.
        const u = axes[(axis + 1) % 3];
        const v = [n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0]];
        const first = positions.length / 3;
        for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) {
            positions.push(...[0, 1, 2].map((c) => 0.5 * (n[c] + a * u[c] + b * v[c])));
            normals.push(...n);
        }
        indices.push(first, first + 1, first + 2, first, first + 2, first + 3);
    }
    const bin = Buffer.concat([Buffer.from(new Float32Array(positions).buffer), Buffer.from(new Float32Array(normals).buffer),
        Buffer.from(new Uint16Array(indices).buffer)]);
    const vertexBytes = positions.length * 4;
    const gltf = {
        asset: { version: "2.0" },
        scene: 0,
        scenes: [{ nodes: [0] }],
        nodes: [{ mesh: 0, name: "crate" }],
        meshes: [{ primitives: [{ attributes: { POSITION: 0, NORMAL: 1 }, indices: 2, material: 0 }] }],
        materials: [{ pbrMetallicRoughness: { baseColorFactor: [0.8, 0.08, 0.06, 1], metallicFactor: 0, roughnessFactor: 0.6 } }],
        buffers: [{ byteLength: bin.length }],
        bufferViews: [
            { buffer: 0, byteOffset: 0, byteLength: vertexBytes, target: 34962 },
            { buffer: 0, byteOffset: vertexBytes, byteLength: vertexBytes, target: 34962 },
            { buffer: 0, byteOffset: 2 * vertexBytes, byteLength: indices.length * 2, target: 34963 },
        ],
        accessors: [
            { bufferView: 0, componentType: 5126, count: positions.length / 3, type: "VEC3", min: [-0.5, -0.5, -0.5], max: [0.5, 0.5, 0.5] },
            { bufferView: 1, componentType: 5126, count: normals.length / 3, type: "VEC3" },
            { bufferView: 2, componentType: 5123, count: indices.length, type: "SCALAR" },
        ],
    };
    // Chunks are padded to four bytes: the JSON with blanks, the binary with zeros.
    const pad = (data, fill) => Buffer.concat([data, Buffer.alloc((4 - (data.length % 4)) % 4, fill)]);
    const chunk = (type, data) => {
        const head = Buffer.alloc(8);
        head.writeUInt32LE(data.length, 0);
        head.writeUInt32LE(type, 4);
        return Buffer.concat([head, data]);
    };
    const body = Buffer.concat([chunk(0x4e4f534a, pad(Buffer.from(JSON.stringify(gltf)), 0x20)), chunk(0x004e4942, pad(bin, 0))]);
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0);
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + body.length, 8);
    return Buffer.concat([header, body]);
}

function apiScenario(workspaceId, modelPath, scenePath) {
    const session = { id: SESSION, title: "Paste test", device_id: null, workspace_id: workspaceId, created_at: "2026-05-01T10:00:00Z" };
    const run = { id: RUN, session_id: SESSION, status: "running", outcome: null, created_at: "2026-05-01T10:01:00Z", finished_at: null };
    const event = (runId, id, name, data) => `id: ${id}\nevent: ${name}\ndata: ${JSON.stringify({ version: 1, run_id: runId, data })}\n\n`;
    const modelRun = {
        run_id: MODEL_RUN, status: "completed", outcome: null, user_message: "Export the crate so I can look at it",
        assistant_message: `Exported the crate to \`${modelPath}\`.`, attachments: [],
    };
    const file = join(root, "api-scenario.json");
    writeFileSync(file, JSON.stringify({
        answers: {
            "GET /v1/sessions": [{ body: [session], repeat: 500 }],
            [`GET /v1/sessions/${SESSION}/history`]: [{ body: [modelRun], repeat: 50 }],
            [`POST /v1/sessions/${SESSION}/messages`]: [{ body: run }],
            [`GET /v1/runs/${RUN}`]: [{ body: { ...run, status: "completed", finished_at: "2026-05-01T10:01:05Z" }, repeat: 50 }],
        },
        // Served in order: the model run's replay when the session opens, then the run that Send starts.
        streams: [
            [
                { data: event(MODEL_RUN, 1, "tool_requested", { request_id: EXPORT_REQUEST, operation: "blender.export_glb", arguments: { requirements: { root: "crate_root" } } }) },
                { data: event(MODEL_RUN, 2, "tool_result", { request_id: EXPORT_REQUEST, data: { summary: "Exported crate.glb" } }) },
                { data: event(MODEL_RUN, 3, "deliverable_report", {
                    request_id: EXPORT_REQUEST, native_project: modelPath, preview_model: modelPath, application: "blender",
                    execution: "SUCCEEDED", technical_acceptance: "PASSED", verified: 1,
                }) },
                { data: event(MODEL_RUN, 4, "tool_requested", { request_id: SAVE_REQUEST, operation: "blender.run_python", arguments: { requirements: { root: "shot_root" } } }) },
                { data: event(MODEL_RUN, 5, "tool_result", { request_id: SAVE_REQUEST, data: { summary: "Saved the shot" } }) },
                { data: event(MODEL_RUN, 6, "deliverable_report", {
                    request_id: SAVE_REQUEST, native_project: scenePath, application: "blender",
                    execution: "SUCCEEDED", technical_acceptance: "PASSED", verified: 1,
                }) },
                { data: event(MODEL_RUN, 7, "run_finished", { status: "completed" }) },
            ],
            [{ data: event(RUN, 1, "assistant_delta", { text: "Got the picture." }) }, { data: event(RUN, 2, "run_finished", { status: "completed" }) }],
        ],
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

    // The model and the files to copy live in the project folder, where the artifact gate lets them be read.
    const modelPath = join(workspace.path, "exports", "crate.glb");
    mkdirSync(join(workspace.path, "exports"), { recursive: true });
    writeFileSync(modelPath, cubeGlb());
    // The scene the run saved: a blank in its name, which a command line put together as text would split.
    const scenePath = join(workspace.path, "shots", "shot 010.blend");
    mkdirSync(join(workspace.path, "shots"), { recursive: true });
    writeFileSync(scenePath, Buffer.concat([Buffer.from("BLENDER-v300"), Buffer.alloc(500)]));
    for (const standIn of standIns) {
        mkdirSync(join(standIn.executable, ".."), { recursive: true });
        writeFileSync(standIn.executable, standInScript(standIn), { mode: 0o755 });
    }
    // The desktop has no application for Blender scenes: this profile's associations take away the one a Blender
    // package registers for the system.
    writeFileSync(join(env.XDG_CONFIG_HOME, "mimeapps.list"), "[Removed Associations]\napplication/x-blender=blender.desktop;\n");
    fake = await startFakeApi(fakeApi, env, ["--scenario", apiScenario(workspace.id, modelPath, scenePath)]);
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
    const appWindow = () => xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n")[0];
    // xclip owns the CLIPBOARD selection with one target, serving `file` until another owner takes it.
    const ownClipboard = async (target, file) => {
        clipboardOwner?.kill("SIGTERM");
        clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i", file], { env, stdio: "ignore" });
        await waitFor(`xclip to own the clipboard with ${target}`, () => {
            const targets = spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" });
            return targets.status === 0 && targets.stdout.split("\n").includes(target);
        }, 60000);
    };
    // Ctrl+V typed into the composer's field as the artist would.
    const pasteInComposer = async () => {
        await click("[data-testid=composer-field]");
        xdotool("windowfocus", "--sync", appWindow());
        xdotool("key", "--clearmodifiers", "ctrl+v");
    };
    // The names on the composer's chips, in order.
    const chipNames = () => run("return Array.from(document.querySelectorAll('[data-testid=attachment-chip] > button:first-child'), " +
        "(b) => b.getAttribute('aria-label').replace(/^Open /, ''));");
    const sentMessages = async () => {
        const requests = await (await fetch(`${fake.url}/fake/requests`)).json();
        return requests.filter((r) => r.method === "POST" && r.path === `/v1/sessions/${SESSION}/messages`);
    };

    await waitFor("the sign-in screen", () => run(SIGN_IN_TAKEN_OVER), 60000);
    await type("#auth-email", "a@b.c");
    await type("#auth-password", "pw");
    await run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the session list", () => present("[data-testid=session-row]"), 30000);
    await click("[data-testid=session-row]");
    await waitFor("the composer", () => present("[data-testid=composer-field]"), 30000);
    await waitFor("the attach button", () => run("const b = document.querySelector('[data-testid=attach-button]'); return b !== null && !b.disabled;"), 30000);

    let chipId = null;
    await check("an image pasted with Ctrl+V becomes a ready chip with its thumbnail", async () => {
        await ownClipboard("image/png", imageFile);
        // What the page was offered, for the failure message.
        await run("window.__pastes = []; window.addEventListener('paste', (e) => window.__pastes.push(" +
            "[...Array.from(e.clipboardData?.types ?? []), e.clipboardData?.getData('text/uri-list') ?? '']), true);");
        await pasteInComposer();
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

    // Files of the project folder, copied as a file manager would; one name with a blank, one beyond ASCII.
    const copied = join(workspace.path, "references");
    mkdirSync(copied, { recursive: true });
    const copiedFiles = ["shot notes.txt", "café props.obj", "lighting brief.md"].map((name) => {
        const file = join(copied, name);
        writeFileSync(file, `${name}\n`);
        return file;
    });
    const uri = (file) => pathToFileURL(file).href;

    await check("a file list on CLIPBOARD (text/uri-list) attaches the files as chips with their names", async () => {
        // RFC 2483: CRLF line ends, comment lines, percent-encoded file URIs with an empty host.
        const list = join(root, "copied.uri-list");
        writeFileSync(list, ["# copied from the file manager", uri(copiedFiles[0]), uri(copiedFiles[1])].join("\r\n") + "\r\n");
        assert(readFileSync(list, "utf8").includes("shot%20notes.txt") && readFileSync(list, "utf8").includes("caf%C3%A9%20props.obj"),
            "the list's URIs are percent-encoded");
        await waitFor("an empty composer", async () => (await chipNames()).length === 0, 30000);
        await ownClipboard("text/uri-list", list);
        await pasteInComposer();
        const names = await waitFor("two chips", async () => {
            const shown = await chipNames();
            return shown.length === 2 ? shown : null;
        }, 60000).catch(async (error) => {
            await shot("attachments-files-failure.png");
            const toasts = await run("return Array.from(document.querySelectorAll('[data-sonner-toast]'), (t) => t.textContent);");
            throw new Error(`${error.message}; chips: ${JSON.stringify(await chipNames())}, pastes seen: ${JSON.stringify(await run("return window.__pastes;"))}, ` +
                `toasts: ${JSON.stringify(toasts)}, draft: ${JSON.stringify(await run("return document.querySelector('[data-testid=composer-field]').value;"))}`);
        });
        assert(JSON.stringify([...names].sort()) === JSON.stringify(["café props.obj", "shot notes.txt"]), `the chips: ${JSON.stringify(names)}`);
        await shot("attachments-files.png");
    });

    await check("a file copied as x-special/gnome-copied-files attaches as a chip too", async () => {
        const list = join(root, "copied.gnome");
        writeFileSync(list, `copy\n${uri(copiedFiles[2])}`);
        await ownClipboard("x-special/gnome-copied-files", list);
        const before = (await chipNames()).length;
        await pasteInComposer();
        const names = await waitFor("one more chip", async () => {
            const shown = await chipNames();
            return shown.length > before ? shown : null;
        }, 60000);
        assert(names.length === before + 1 && names.includes("lighting brief.md"), `the chips: ${JSON.stringify(names)}`);
    });

    // The stored copies of pasted images, newest first.
    const storedPngs = () => {
        const store = join(workspace.path, ".vfx", "attachments", "store");
        return existsSync(store) ? readdirSync(store).filter((name) => name.endsWith(".png")).map((name) => join(store, name))
            .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs) : [];
    };
    const pastedChips = () => run("return document.querySelectorAll('[data-testid=attachment-chip]:not([data-pasting])').length;");
    const toastTexts = () => run("return Array.from(document.querySelectorAll('[data-sonner-toast]'), (t) => t.textContent);");

    await check("a large image pasted with Ctrl+V shows its chip at once, leaves the page answering and is stored whole", async () => {
        // Noise compresses badly: a PNG of several megabytes, sent by xclip in many pieces.
        const large = join(root, "noise.png");
        const made = spawnSync("convert", ["-size", "1920x1080", "xc:", "+noise", "Random", "-depth", "8", large], { encoding: "utf8" });
        assert(made.status === 0, `convert: ${made.stderr}`);
        const before = await pastedChips();
        const storedBefore = new Set(storedPngs());
        await ownClipboard("image/png", large);
        await pasteInComposer();
        await waitFor("the chip of the paste under way", () => present("[data-testid=attachment-chip][data-pasting]"), 10000);
        await shot("attachments-pasting-chip.png");
        // While the image is read and decoded the page still runs scripts at once: the web view's clipboard is not read.
        const answers = [];
        while (answers.length < 5 && (await present("[data-testid=attachment-chip][data-pasting]"))) {
            const started = performance.now();
            await run("return document.querySelector('[data-testid=composer-field]') !== null;");
            answers.push(performance.now() - started);
        }
        answers.sort((a, b) => a - b);
        const median = answers.length ? answers[Math.floor(answers.length / 2)] : 0;
        // The page used to stand still for seconds; a loaded machine with the sanitizers answers far within this.
        assert(median < 1500, `the page answered in ${answers.map((a) => Math.round(a)).join(", ")} ms`);
        await waitFor("the pasted chip", async () => (await pastedChips()) > before, 180000).catch(async (error) => {
            throw new Error(`${error.message}; toasts: ${JSON.stringify(await toastTexts())}`);
        });
        const added = storedPngs().filter((file) => !storedBefore.has(file));
        assert(added.length === 1, `stored copies added: ${JSON.stringify(added)}`);
        const same = spawnSync("compare", ["-metric", "AE", added[0], large, "null:"], { encoding: "utf8" });
        assert(same.stderr.trim() === "0", `pixels that differ from the copied image: ${same.stderr.trim()}`);
    });

    await check("pastes made right after another program takes the clipboard each attach their image", async () => {
        for (let i = 0; i < 4; i++) {
            const shotFile = join(root, `after-take-${i}.png`);
            const made = spawnSync("convert", ["-size", "640x360", `xc:rgb(${40 * i},90,160)`, "+noise", "Random", "-depth", "8", shotFile], { encoding: "utf8" });
            assert(made.status === 0, `convert: ${made.stderr}`);
            const before = await pastedChips();
            const toastsBefore = (await toastTexts()).length;
            await ownClipboard("image/png", shotFile);
            await pasteInComposer();
            await waitFor(`paste ${i + 1}'s chip`, async () => {
                const toasts = await toastTexts();
                const said = toasts.slice(toastsBefore).find((t) => t.includes("clipboard"));
                if (said) throw new Error(`paste ${i + 1} said: ${said}`);
                return (await pastedChips()) > before;
            }, 120000);
        }
    });

    await check("a GLB a step built opens from its file link's Preview and the viewer paints it", async () => {
        // The link in the answer of the earlier run, not the step's own saved line.
        const link = await waitFor("the model's file link in the answer", () => run(
            "return Array.from(document.querySelectorAll('[data-testid=assistant-markdown] [data-testid=file-link]'))" +
            ".find((l) => l.textContent.endsWith('crate.glb') && l.dataset.state === 'openable') ?? null;"), 45000);
        // A right click, as the artist opens the link's menu.
        await request(base, "POST", `${s}/actions`, {
            actions: [{
                type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
                actions: [{ type: "pointerMove", origin: link, x: 0, y: 0 }, { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 }],
            }],
        });
        await request(base, "DELETE", `${s}/actions`).catch(() => {});
        const item = await waitFor("the link's Preview entry", async () => {
            const found = await request(base, "POST", `${s}/elements`, {
                using: "xpath", value: "//*[@data-testid='file-link-menu']//*[@role='menuitem'][normalize-space(.)='Preview']",
            });
            return found.length === 1 ? Object.values(found[0])[0] : null;
        }, 30000);
        await request(base, "POST", `${s}/element/${item}/click`, {});
        await waitFor("the preview of the crate", async () => (await text("[data-testid=preview-name]")) === "crate", 30000);
        // The model's bytes reach the page through the page bytes module, not as base64 text.
        assert(await run("return typeof window.__QUORVEL_TAKE_BYTES__ === \"function\";"), "the page bytes module is not in the page");
        await waitFor("the model viewer", async () => {
            if (await present("[data-testid=model-viewer-failed]")) throw new Error("the viewer could not show the model");
            // The viewer starts while the bytes are read; the model is in once its loading mark is gone.
            return (await present("[data-testid=model-viewer-canvas]")) && !(await present("[data-testid=model-viewer-loading]"));
        }, 60000);

        // The window's pixels, compared inside the viewer's box with the same box while the canvas is hidden.
        const geometry = await run("const r = document.querySelector('[data-testid=model-viewer]').getBoundingClientRect();" +
            "return { left: r.left, top: r.top, width: r.width, height: r.height, ratio: window.devicePixelRatio, " +
            "innerWidth: window.innerWidth, innerHeight: window.innerHeight };");
        const scale = geometry.ratio || 1;
        // A few pixels in from the rounded edge.
        const box = {
            x: Math.ceil(geometry.left * scale) + 3, y: Math.ceil(geometry.top * scale) + 3,
            width: Math.floor(geometry.width * scale) - 6, height: Math.floor(geometry.height * scale) - 6,
        };
        assert(box.width > 100 && box.height > 100, `the viewer's box: ${JSON.stringify(geometry)}`);
        const windowPixels = (name) => {
            const file = join(outputDir, name);
            rmSync(file, { force: true });
            const taken = spawnSync("import", ["-window", appWindow(), file], { env, encoding: "utf8" });
            assert(taken.status === 0, `import failed: ${taken.stderr}`);
            const size = spawnSync("identify", ["-format", "%wx%h", file], { env, encoding: "utf8" }).stdout;
            // The page fills the window (no decorations without a window manager), so page and image share their origin.
            const expected = `${Math.round(geometry.innerWidth * scale)}x${Math.round(geometry.innerHeight * scale)}`;
            assert(size === expected, `the window's image is ${size}, the page ${expected}`);
            const raw = spawnSync("convert", [file, "-crop", `${box.width}x${box.height}+${box.x}+${box.y}`, "+repage", "-depth", "8", "rgb:-"],
                { env, maxBuffer: 64 * 1024 * 1024 });
            assert(raw.status === 0 && raw.stdout.length === box.width * box.height * 3, `convert failed: ${raw.stderr}`);
            return raw.stdout;
        };
        const painted = () => runAsync("const done = arguments[arguments.length - 1];" +
            "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));");
        const setCanvasShown = (shown) => run("document.querySelector('[data-testid=model-viewer-canvas]').style.visibility = arguments[0];",
            [shown ? "" : "hidden"]);

        await setCanvasShown(false);
        // The background alone: the middle of the box (clear of the reset button and the hint) is one colour.
        const background = await waitFor("the viewer's background alone", async () => {
            await painted();
            const pixels = windowPixels("attachments-model-background.png");
            let same = 0;
            let total = 0;
            for (let y = Math.floor(box.height / 4); y < Math.floor((3 * box.height) / 4); y++) {
                for (let x = Math.floor(box.width / 4); x < Math.floor((3 * box.width) / 4); x++) {
                    const at = (y * box.width + x) * 3;
                    const centre = ((box.height >> 1) * box.width + (box.width >> 1)) * 3;
                    total++;
                    if ([0, 1, 2].every((c) => Math.abs(pixels[at + c] - pixels[centre + c]) <= 3)) same++;
                }
            }
            return same >= 0.99 * total ? pixels : null;
        }, 30000, 500);
        await setCanvasShown(true);
        const counted = await waitFor("the model's pixels", async () => {
            await painted();
            const pixels = windowPixels("attachments-model-preview.png");
            let differing = 0;
            let red = 0;
            for (let at = 0; at < pixels.length; at += 3) {
                if (Math.max(...[0, 1, 2].map((c) => Math.abs(pixels[at + c] - background[at + c]))) <= 40) continue;
                differing++;
                if (pixels[at] > pixels[at + 1] + 40 && pixels[at] > pixels[at + 2] + 40) red++;
            }
            return differing >= 0.1 * box.width * box.height ? { differing, red } : null;
        }, 60000, 500).catch(async (error) => {
            throw new Error(`${error.message}; compare attachments-model-preview.png with attachments-model-background.png`);
        });
        const share = counted.differing / (box.width * box.height);
        console.log(`  the viewer painted ${(share * 100).toFixed(1)}% of its ${box.width}×${box.height} px, ` +
            `${((counted.red / counted.differing) * 100).toFixed(0)}% of them red`);
        // The cube's material is red: most of what the viewer painted is.
        assert(counted.red >= 0.5 * counted.differing, `red pixels: ${counted.red} of ${counted.differing}`);
    });

    // What each stand-in Blender was started with, or null while it was not.
    const openedWith = (standIn) => (existsSync(standIn.record) ? readFileSync(standIn.record, "utf8").split("\0").slice(0, -1) : null);
    const [newest, chosen] = standIns;

    await check("Open in Blender starts the Blender chosen on the applications page when the desktop has no application for .blend", async () => {
        const mime = spawnSync("gio", ["mime", "application/x-blender"], { env, encoding: "utf8" });
        assert(mime.status === 0 && mime.stdout.startsWith("No default applications"), `the desktop has an application for .blend: ${mime.stdout}${mime.stderr}`);
        // The older install, chosen as the artist chooses it: the newest is what the app would take unasked.
        await click("[data-testid=nav-apps]");
        const chooser = "[data-testid=version-chooser-blender]";
        await waitFor("Blender's version chooser", () => run("const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;", [chooser]), 40000);
        // Opened with Arrow Down, as from the keyboard.
        await type(chooser, "\uE015"); // Arrow Down
        await waitFor("the versions", () => present("[role=menuitemradio]"), 10000);
        await run("[...document.querySelectorAll('[role=menuitemradio]')].find((m) => m.innerText.includes(arguments[0])).click(); return true;", [chosen.executable]);
        await waitFor(`Blender ${chosen.version} in use`, () => run("const b = document.querySelector(arguments[0]); return b !== null && b.dataset.value === arguments[1];",
            [chooser, chosen.executable]), 20000);

        await click("[data-testid=nav-sessions]");
        await waitFor("the session row", () => present("[data-testid=session-row]"), 30000);
        await click("[data-testid=session-row]");
        // The crate's preview may still be open from the case before; the shot is the asset list's other entry.
        const shotAsset = () => run("return [...document.querySelectorAll('[data-testid=inspector-asset]')].find((b) => b.querySelector('span')?.innerText.trim() === 'shot') ?? null;");
        await waitFor("the asset list with the shot", async () => {
            if (await present("[data-testid=preview-close]")) await click("[data-testid=preview-close]");
            return shotAsset();
        }, 30000);
        await request(base, "POST", `${s}/element/${Object.values(await shotAsset())[0]}/click`, {});
        await waitFor("the shot's preview", async () => (await text("[data-testid=preview-name]")) === "shot", 20000);
        const button = "[data-testid=preview-open]";
        await waitFor("an enabled Open in Blender", () => run("const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;", [button]), 20000);
        assert((await text(button)).trim() === "Open in Blender", `the button reads ${JSON.stringify(await text(button))}`);
        await shot("attachments-open-in-blender.png");
        await click(button);
        const argv = await waitFor("the chosen Blender to be started", () => openedWith(chosen), 30000);
        assert(JSON.stringify(argv) === JSON.stringify([scenePath]), `Blender ${chosen.version} was started with ${JSON.stringify(argv)}`);
        assert(openedWith(newest) === null, `Blender ${newest.version}, not the chosen one, was started`);
        const toasts = await run("return Array.from(document.querySelectorAll('[data-sonner-toast]'), (t) => t.textContent);");
        assert(!toasts.some((t) => t.includes("open this file")), `toasts: ${JSON.stringify(toasts)}`);
    });

    await check("with the chosen Blender's program gone, Open in Blender says which program could not be started", async () => {
        rmSync(chosen.record, { force: true });
        rmSync(chosen.executable);
        await click("[data-testid=preview-open]");
        const said = await waitFor("the error", () => run(
            "return Array.from(document.querySelectorAll('[data-sonner-toast]'), (t) => t.textContent).find((t) => t.includes('could not be started')) ?? null;"), 30000);
        assert(said.includes("Blender") && said.includes(chosen.executable), `the error: ${said}`);
        await shot("attachments-open-in-blender-missing.png");
        assert(openedWith(chosen) === null && openedWith(newest) === null, "a Blender was started");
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
