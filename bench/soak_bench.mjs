// Memory soak in the real application: a long day of fresh work, timed by the clock. Each iteration, as an artist
// works: a new session (Ctrl+N, named, in the project folder), a message whose reply streams and whose step builds
// a scene with a preview model, the model opened from the inspector until its first frame and closed, the settings
// opened with Ctrl+Comma and closed with Escape, and every third iteration an image pasted with Ctrl+V before the
// message is sent. After each iteration the web process's RSS and PSS (/proc/<pid>/smaps_rollup of the
// WebKitWebProcess under the app) are sampled with a timestamp, with the page's DOM node and performance entry
// counts. At the end the app rests a minute and is sampled again.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/soak_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> \
//     [minutes=15] [output.json] [busy loops=0]
//
// QUORVEL_SOAK_SKIP (comma-separated: preview, settings, paste) leaves steps out, to find which one holds memory.
// Prints the figures at minute 5 and at the end and the growth between them. Exits non-zero only when the loop
// cannot run; growth over any target is reported, not failed.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, linkSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
    SIGN_IN_TAKEN_OVER,
    appWithFakeHelper,
    childPids,
    invokeCommands,
    openAppSession,
    privateEnvironment,
    removeTree,
    startFakeApi,
    startKeyring,
    startWindowManager,
    stopProcesses,
    waitFor,
    xdotool as runXdotool,
} from "../tests/e2e/harness.mjs";

const [appArg, driverBinary, fakeApi, invokeBinary, fakeHelperArg, minutesText, output, busyText] = process.argv.slice(2);
if (!appArg || !driverBinary || !fakeApi || !invokeBinary || !fakeHelperArg) {
    console.error("usage: soak_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> [minutes] [output.json] [busy loops]");
    process.exit(2);
}
// The app's copy links to these: a relative link would point nowhere from the copy's folder.
const app = resolve(appArg);
const fakeHelper = resolve(fakeHelperArg);
const MINUTES = Number(minutesText ?? 15);
const BUSY_LOOPS = Number(busyText ?? 0);
const SKIP = new Set((process.env.QUORVEL_SOAK_SKIP ?? "").split(",").map((s) => s.trim()).filter(Boolean));
const FROM_MINUTE = 5;
const REST_MS = 60_000;
// Scripts queued for the fake's runs: one per message; far more than a day's loop sends.
const SCRIPTS = 1500;
const WAIT = 60_000;

// ---- The model: a small terrain in four tiles, one of them textured with an embedded PNG ------------------------

const TILE_N = 120;
const TILES = [
    { offset: [0, 0], colour: [1, 1, 1, 1], textured: true },
    { offset: [1, 0], colour: [0.35, 0.42, 0.3, 1] },
    { offset: [0, 1], colour: [0.5, 0.5, 0.55, 1] },
    { offset: [1, 1], colour: [0.7, 0.4, 0.25, 1] },
];
const height = (x, z) => 0.08 * Math.sin(x * 9.1) * Math.cos(z * 7.3) + 0.25 * Math.exp(-((x - 1) ** 2 + (z - 1) ** 2) * 3);

function tile(n, [ox, oz]) {
    const positions = new Float32Array(n * n * 3);
    const normals = new Float32Array(n * n * 3);
    const uvs = new Float32Array(n * n * 2);
    const step = 1 / (n - 1);
    for (let j = 0; j < n; j += 1) {
        for (let i = 0; i < n; i += 1) {
            const x = ox + i * step;
            const z = oz + j * step;
            const k = j * n + i;
            positions.set([x, height(x, z), z], k * 3);
            const dx = (height(x + step, z) - height(x - step, z)) / (2 * step);
            const dz = (height(x, z + step) - height(x, z - step)) / (2 * step);
            const length = Math.hypot(dx, 1, dz);
            normals.set([-dx / length, 1 / length, -dz / length], k * 3);
            uvs.set([i * step, j * step], k * 2);
        }
    }
    const indices = new Uint32Array((n - 1) * (n - 1) * 6);
    let q = 0;
    for (let j = 0; j < n - 1; j += 1) {
        for (let i = 0; i < n - 1; i += 1) {
            const a = j * n + i;
            indices.set([a, a + n, a + 1, a + 1, a + n, a + n + 1], q);
            q += 6;
        }
    }
    return { positions, normals, uvs, indices };
}

function makeGlb(png) {
    const json = {
        asset: { version: "2.0", generator: "soak_bench" }, scene: 0, scenes: [{ nodes: [] }], nodes: [], meshes: [], materials: [],
        accessors: [], bufferViews: [], buffers: [], images: [], textures: [], samplers: [{}],
    };
    const pieces = [];
    let offset = 0;
    const view = (bytes, target) => {
        const buffer = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        const padding = (4 - (buffer.length % 4)) % 4;
        pieces.push(buffer, Buffer.alloc(padding));
        json.bufferViews.push({ buffer: 0, byteOffset: offset, byteLength: buffer.length, ...(target ? { target } : {}) });
        offset += buffer.length + padding;
        return json.bufferViews.length - 1;
    };
    const accessor = (body) => json.accessors.push(body) - 1;
    json.images.push({ bufferView: view(png), mimeType: "image/png" });
    json.textures.push({ source: 0, sampler: 0 });
    for (const [index, t] of TILES.entries()) {
        const { positions, normals, uvs, indices } = tile(TILE_N, t.offset);
        let low = Infinity;
        let high = -Infinity;
        for (let k = 1; k < positions.length; k += 3) {
            low = Math.min(low, positions[k]);
            high = Math.max(high, positions[k]);
        }
        const attributes = {
            POSITION: accessor({ bufferView: view(positions, 34962), componentType: 5126, count: TILE_N * TILE_N, type: "VEC3",
                min: [t.offset[0], low, t.offset[1]], max: [t.offset[0] + 1, high, t.offset[1] + 1] }),
            NORMAL: accessor({ bufferView: view(normals, 34962), componentType: 5126, count: TILE_N * TILE_N, type: "VEC3" }),
            TEXCOORD_0: accessor({ bufferView: view(uvs, 34962), componentType: 5126, count: TILE_N * TILE_N, type: "VEC2" }),
        };
        const indexAccessor = accessor({ bufferView: view(indices, 34963), componentType: 5125, count: indices.length, type: "SCALAR" });
        const pbr = { baseColorFactor: t.colour, metallicFactor: 0, roughnessFactor: 0.8, ...(t.textured ? { baseColorTexture: { index: 0 } } : {}) };
        json.materials.push({ name: `ground ${index}`, pbrMetallicRoughness: pbr });
        json.meshes.push({ name: `tile ${index}`, primitives: [{ attributes, indices: indexAccessor, material: index }] });
        json.scenes[0].nodes.push(json.nodes.push({ name: `tile ${index}`, mesh: index }) - 1);
    }
    json.buffers.push({ byteLength: offset });
    const padded = (buffer, fill) => Buffer.concat([buffer, Buffer.alloc((4 - (buffer.length % 4)) % 4, fill)]);
    const jsonChunk = padded(Buffer.from(JSON.stringify(json)), 0x20);
    const binChunk = Buffer.concat(pieces);
    const chunkHeader = (length, type) => {
        const b = Buffer.alloc(8);
        b.writeUInt32LE(length, 0);
        b.writeUInt32LE(type, 4);
        return b;
    };
    const header = Buffer.alloc(12);
    header.writeUInt32LE(0x46546c67, 0); // "glTF"
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(12 + 8 + jsonChunk.length + 8 + binChunk.length, 8);
    return Buffer.concat([header, chunkHeader(jsonChunk.length, 0x4e4f534a), jsonChunk, chunkHeader(binChunk.length, 0x004e4942), binChunk]);
}

function convert(args) {
    const made = spawnSync("convert", args, { encoding: "utf8" });
    if (made.status !== 0) throw new Error(`convert ${args.join(" ")}: ${made.status} ${made.stderr}`);
}

// ---- The conversation: the n-th message plays the n-th script, which builds scene n ----------------------------

const sceneFile = (folder, n) => join(folder, `scene_${n}.blend`);
const previewFile = (folder, n) => join(folder, "previews", `scene_${n}.glb`);
const REPLY = ["I'll build ", "a terrain ", "with a ", "textured ", "ground ", "and a hill."];
const DONE = " The scene is built.";

function runScript(folder, n) {
    const requestId = `build-${n}`;
    return [
        { event: "run_started", data: {} },
        ...REPLY.map((text) => ({ event: "assistant_delta", data: { text }, delay_ms: 120 })),
        { event: "tool_requested", data: { request_id: requestId, operation: "blender.run_python", arguments: { script: `build terrain ${n}` } }, delay_ms: 150 },
        { event: "tool_result", data: { request_id: requestId, data: { summary: `Terrain ${n} built`, output: { status: "OK" } } }, delay_ms: 200 },
        { event: "deliverable_report", data: { request_id: requestId, native_project: sceneFile(folder, n), preview_model: previewFile(folder, n),
            application: "blender", execution: "SUCCEEDED" } },
        { event: "assistant_delta", data: { text: DONE }, delay_ms: 150 },
        { event: "run_finished", data: { status: "completed" }, delay_ms: 150 },
    ];
}

// The helper: connected at once; its media engine answers "ready" for a pasted image, with a thumbnail (the fake
// copies the stored image as one: the pasted image is small, as a real engine's thumbnail would be).
const HELPER_SCENARIO = {
    runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", ["blender"], 1] }] }],
    modes: {
        version: { steps: [{ out: JSON.stringify({ version: "2.0", commit: "c0", catalog_digest: "d0", commands: ["media.prepare"] }) }] },
        media_prepare: { steps: [{ thumb: true }, { out: JSON.stringify({ status: "ready", meta: { width: 640, height: 400, codec: "png", thumbnail: true } }) }] },
    },
};

// ---- Measuring --------------------------------------------------------------------------------------------------

const load = () => loadavg().map((v) => Math.round(v * 100) / 100);
const mib = (kib) => Math.round((kib / 1024) * 10) / 10;
const descendants = (pid) => childPids(pid).flatMap((child) => [child, ...descendants(child)]);
const command = (pid) => {
    try {
        return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
        return "";
    }
};

// RSS and PSS (KiB) of the web processes under the app: their sum, and each.
function webMemory(appPid) {
    const processes = descendants(appPid).filter((pid) => command(pid).startsWith("WebKitWebProces"));
    let rss = 0;
    let pss = 0;
    const each = [];
    for (const pid of processes) {
        try {
            const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
            const r = Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
            const p = Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
            rss += r;
            pss += p;
            each.push({ pid, rssKiB: r, pssKiB: p });
        } catch {}
    }
    return { rssKiB: rss, pssKiB: pss, processes: each };
}

// PSS (KiB) of the app's whole process tree by program name, to see that only the web process moves.
function treeByName(appPid) {
    const byName = {};
    for (const pid of [appPid, ...descendants(appPid)]) {
        try {
            const pss = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))[1]);
            const name = command(pid) || String(pid);
            byName[name] = (byName[name] ?? 0) + pss;
        } catch {}
    }
    return byName;
}

// In the page: counts that show what the page itself keeps.
const PAGE_COUNTS = `
    return {
        nodes: document.getElementsByTagName("*").length,
        performanceEntries: performance.getEntries().length,
        sessionRows: document.querySelectorAll("[data-testid=session-row]").length,
    };`;

// In the page: clicks the inspector's asset row and, frame by frame, waits for the viewer's first-frame mark after
// the click, then two more frames so that the frame has reached the screen.
const OPEN_PREVIEW = `
    window.__soakOpened = null;
    const started = performance.now();
    const shown = () => performance.getEntriesByName("quorvel-model-first-frame").some((e) => e.startTime >= started);
    const check = () => {
        if (!shown()) { requestAnimationFrame(check); return; }
        requestAnimationFrame(() => requestAnimationFrame(() => { window.__soakOpened = performance.now() - started; }));
    };
    document.querySelector("[data-testid=inspector-asset]").click();
    requestAnimationFrame(check);
    return true;`;

const { root, env, readLog } = privateEnvironment("quorvel-soak-bench-");
let keyringPid;
let fake;
let page;
let windowManager;
let clipboardOwner;
let busy = [];
const results = {
    date: new Date().toISOString(),
    minutes: MINUTES,
    busyLoops: BUSY_LOOPS,
    skipped: [...SKIP],
    loadBefore: load(),
    samples: [],
};

const medianOf = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function medianGrowth(samples) {
    const last = samples.at(-1).minute;
    const early = samples.filter((s) => s.minute >= FROM_MINUTE && s.minute < FROM_MINUTE + 1);
    const late = samples.filter((s) => s.minute > last - 1);
    if (early.length === 0 || late.length === 0 || late[0].minute <= early.at(-1).minute) return null;
    const figure = (group) => ({ rssMiB: mib(medianOf(group.map((s) => s.rssKiB))), pssMiB: mib(medianOf(group.map((s) => s.pssKiB))), samples: group.length });
    const a = figure(early);
    const b = figure(late);
    return { minute5To6: a, lastMinute: b, rssMiB: Math.round((b.rssMiB - a.rssMiB) * 10) / 10, pssMiB: Math.round((b.pssMiB - a.pssMiB) * 10) / 10 };
}

function summary() {
    const samples = results.samples;
    if (samples.length === 0) return null;
    const from = samples.find((s) => s.minute >= FROM_MINUTE) ?? null;
    const end = samples.at(-1);
    const figure = (s) => (s ? { iteration: s.iteration, minute: s.minute, rssMiB: mib(s.rssKiB), pssMiB: mib(s.pssKiB), nodes: s.nodes, load: s.load } : null);
    const first = samples[0];
    return {
        iterations: end.iteration,
        first: figure(first),
        minute5: figure(from),
        end: figure(end),
        growthFromMinute5: from ? { rssMiB: mib(end.rssKiB - from.rssKiB), pssMiB: mib(end.pssKiB - from.pssKiB), iterations: end.iteration - from.iteration } : null,
        growthFromFirst: { rssMiB: mib(end.rssKiB - first.rssKiB), pssMiB: mib(end.pssKiB - first.pssKiB) },
        perIterationLateKiB: from && end.iteration > from.iteration ? Math.round((end.rssKiB - from.rssKiB) / (end.iteration - from.iteration)) : null,
        // One sample moves by tens of MiB with the collector's timing: the medians of the minute after minute 5
        // and of the last minute say the same with less noise.
        medianGrowth: medianGrowth(samples),
    };
}

try {
    keyringPid = startKeyring(env);
    windowManager = await startWindowManager(env);

    // Signed in once, set up, with one project folder on this computer.
    const setup = await startFakeApi(fakeApi, env);
    const [, , , workspace] = invokeCommands(invokeBinary, env, [
        ["auth_login", { email: "a@b.c", password: "pw" }],
        ["setup_mark_seen", { what: "setup" }],
        ["setup_mark_seen", { what: "notice" }],
        ["workspace_create", { name: "Soak" }],
    ]);
    setup.stop();
    const folder = workspace.path;
    mkdirSync(join(folder, "previews"), { recursive: true });

    // The model and the image to paste.
    const texture = join(root, "ground.png");
    convert(["-size", "512x512", "plasma:fractal", "-depth", "8", texture]);
    const model = join(root, "scene.glb");
    writeFileSync(model, makeGlb(readFileSync(texture)));
    results.modelBytes = readFileSync(model).length;

    const scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify({ runs: Array.from({ length: SCRIPTS }, (_, i) => runScript(folder, i + 1)) }));
    fake = await startFakeApi(fakeApi, env, ["--conversation", "--scenario", scenario]);

    const appCopy = appWithFakeHelper(app, fakeHelper, join(root, "app"), HELPER_SCENARIO);
    page = await openAppSession(driverBinary, appCopy, env, root);
    await waitFor("the sign-in screen", () => page.run(SIGN_IN_TAKEN_OVER), WAIT);
    await page.type("#auth-email", "a@b.c");
    await page.type("#auth-password", "pw");
    await page.run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), WAIT);

    const xdotool = (...args) => runXdotool(env, ...args);
    const appWindow = await waitFor("the app's window", () => xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n").filter(Boolean)[0], WAIT);
    const key = (keys) => {
        xdotool("windowfocus", "--sync", appWindow);
        xdotool("key", "--clearmodifiers", keys);
    };
    const appPid = page.pid;

    // Each paste is an image of its own (a different shade), as an artist's screenshots are: the same bytes would be
    // stored once.
    const ownClipboard = async (n) => {
        clipboardOwner?.kill("SIGTERM");
        const image = join(root, `pasted_${n}.png`);
        convert(["-size", "640x400", `gradient:#2b4d80-rgb(${(n * 7) % 256},160,96)`, "-depth", "8", image]);
        clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", image], { env, stdio: "ignore" });
        await waitFor("xclip to own the clipboard", () => spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" }).stdout.includes("image/png"), WAIT);
    };
    if (BUSY_LOOPS > 0) busy = Array.from({ length: BUSY_LOOPS }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));

    const text = (selector) => page.run("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent).join('\\n');", [selector]);
    const lastAssistant = () => page.run(
        "const all = document.querySelectorAll('[data-testid=assistant-message]'); const last = all[all.length - 1];" +
        "return last ? { text: last.textContent, streaming: last.dataset.streaming === 'true' } : null;");

    const iteration = async (n) => {
        const title = `Soak ${n}`;
        writeFileSync(sceneFile(folder, n), "BLENDER-v300");
        linkSync(model, previewFile(folder, n));

        // A new session in the project folder.
        key("ctrl+n");
        await waitFor("the new session dialog", () => page.present("[data-testid=new-session-name]"), WAIT);
        await page.type("[data-testid=new-session-name]", title);
        await waitFor("the project folder among the choices", () => page.present(`[data-testid=folder-choice] option[value="${workspace.id}"]`), WAIT);
        await page.click(`[data-testid=folder-choice] option[value="${workspace.id}"]`);
        await waitFor("the folder chosen", () => page.run("return document.querySelector('[data-testid=folder-choice]').value === arguments[0];", [workspace.id]), WAIT);
        await page.click("[data-testid=create-session]");
        await waitFor("the new session open", async () => (await text("[data-testid=session-title]")) === title && (await page.present("[data-testid=composer-field]")), WAIT);

        // Every third iteration, an image pasted into the composer first.
        const pasting = !SKIP.has("paste") && n % 3 === 0;
        if (pasting) {
            await ownClipboard(n);
            await page.click("[data-testid=composer-field]");
            key("ctrl+v");
            await waitFor("the pasted image ready", async () => {
                const state = await page.run("const c = document.querySelector('[data-testid=attachment-chip]'); return c ? (c.dataset.state ?? null) : null;");
                if (state === "problem") throw new Error("the pasted image has a problem");
                return state === "ready";
            }, WAIT);
            await waitFor("the pasted image's thumbnail", () => page.present("[data-testid=attachment-chip] [data-testid=attachment-thumbnail]"), WAIT);
        }

        // The message, its streamed reply and its step.
        const message = `Build terrain ${n} with a textured ground`;
        await page.type("[data-testid=composer-field]", message);
        await waitFor("the draft", async () => (await page.run("return document.querySelector('[data-testid=composer-field]').value;")) === message, WAIT);
        await page.type("[data-testid=composer-field]", "\uE007"); // Enter
        await waitFor("the streamed reply", async () => (await lastAssistant())?.text === DONE.trim(), WAIT);
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")), WAIT);
        await waitFor("the built scene in the inspector", () => page.present("[data-testid=inspector-asset]"), WAIT);

        // The preview opened from the inspector until its first frame, then closed.
        let previewMs = null;
        if (!SKIP.has("preview")) {
            await page.run(OPEN_PREVIEW);
            previewMs = await waitFor("the model's first frame", async () => {
                if (await page.present("[data-testid=model-viewer-failed], [data-testid=model-preview-missing]")) throw new Error("the preview failed");
                return page.run("return window.__soakOpened;");
            }, WAIT);
            await page.click("[data-testid=preview-close]");
            await waitFor("the asset list back", async () => (await page.present("[data-testid=inspector-asset]")) && !(await page.present("[data-testid=model-viewer]")), WAIT);
        }

        // The settings opened and closed.
        if (!SKIP.has("settings")) {
            key("ctrl+comma");
            await waitFor("the settings", () => page.present("[data-testid=preferences-dialog]"), WAIT);
            key("Escape");
            await waitFor("the settings closed", async () => !(await page.present("[data-testid=preferences-dialog]")), WAIT);
        }
        return { pasted: pasting, previewMs: previewMs === null ? null : Math.round(previewMs) };
    };

    const started = Date.now();
    const sample = async (n, extra = {}) => {
        const memory = webMemory(appPid);
        if (memory.processes.length === 0) throw new Error("no web process under the app");
        const counts = await page.run(PAGE_COUNTS);
        const s = { iteration: n, at: new Date().toISOString(), minute: Math.round(((Date.now() - started) / 60000) * 100) / 100,
            rssKiB: memory.rssKiB, pssKiB: memory.pssKiB, webProcesses: memory.processes.length, treePssKiB: treeByName(appPid), ...counts, load: load()[0], ...extra };
        results.samples.push(s);
        return s;
    };
    const base = await sample(0);
    console.log(`start: RSS ${mib(base.rssKiB)} MiB, PSS ${mib(base.pssKiB)} MiB, ${base.nodes} nodes, load ${base.load}`);

    for (let n = 1; Date.now() - started < MINUTES * 60_000; n += 1) {
        const done = await iteration(n);
        const s = await sample(n, done);
        console.log(`${String(n).padStart(3)} ${s.minute.toFixed(2).padStart(6)} min: RSS ${mib(s.rssKiB)} MiB, PSS ${mib(s.pssKiB)} MiB, ` +
            `${s.nodes} nodes, ${s.performanceEntries} entries, preview ${done.previewMs ?? "-"} ms${done.pasted ? ", pasted" : ""}, load ${s.load}`);
    }
    for (const child of busy) child.kill("SIGKILL");
    busy = [];

    // A minute's rest: what the page gives back by itself.
    results.summary = summary();
    await sleep(REST_MS);
    const memory = webMemory(appPid);
    results.afterRest = { rssMiB: mib(memory.rssKiB), pssMiB: mib(memory.pssKiB), load: load()[0] };
    results.loadAfter = load();
    console.log(JSON.stringify({ summary: results.summary, afterRest: results.afterRest }, null, 2));
    const g = results.summary.growthFromMinute5;
    const signed = (value) => `${value >= 0 ? "+" : ""}${value}`;
    if (g) console.log(`minute ${FROM_MINUTE} to end (${g.iterations} iterations): RSS ${signed(g.rssMiB)} MiB, PSS ${signed(g.pssMiB)} MiB (target: under 30 MiB)`);
    const m = results.summary.medianGrowth;
    if (m) console.log(`medians, minute ${FROM_MINUTE}-${FROM_MINUTE + 1} to the last minute: RSS ${signed(m.rssMiB)} MiB, PSS ${signed(m.pssMiB)} MiB`);
    if (output) writeFileSync(output, JSON.stringify(results, null, 2) + "\n");
} catch (error) {
    console.log(`FAIL ${error.stack ?? error.message}`);
    console.log(readLog().split("\n").filter((line) => /WARN|ERROR|crash/i.test(line)).slice(-15).join("\n"));
    if (page) await page.shot("soak-failed.png").then((file) => console.log(`screenshot: ${file}`)).catch(() => {});
    if (output && results.samples.length) {
        results.summary = summary();
        results.failed = error.message;
        writeFileSync(output, JSON.stringify(results, null, 2) + "\n");
    }
    process.exitCode = 1;
} finally {
    for (const child of busy) child.kill("SIGKILL");
    clipboardOwner?.kill("SIGTERM");
    await page?.close();
    fake?.stop();
    windowManager?.kill("SIGTERM");
    stopProcesses([keyringPid]);
    if (process.exitCode) console.log(`kept for a look: ${root}`);
    else removeTree(root);
}
