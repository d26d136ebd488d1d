// Model viewer benchmark in the real application: a GLB of about 50 MB (made here, a dense tessellated terrain in
// four meshes) is put in the project folder as the preview model of built scenes; the inspector's asset row is
// clicked, as an artist opens a built scene, and the time to the first frame that shows the model is measured.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/viewer_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> [runs] [output.json]
//
// Each run opens a different name for the same file (hard links), so every run reads the bytes again: the preview
// keeps a path's bytes for a minute. The first run also loads the viewer's code. Reports, as JSON, each run's
// times from the click (stages from the viewer's performance marks) with the median and the longest, and, once,
// the bridge's transfer of the bytes and their decoding timed apart from the viewer.

import { linkSync, mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join } from "node:path";

import { SIGN_IN_TAKEN_OVER, invokeCommands, openAppSession, privateEnvironment, removeTree, startFakeApi, startKeyring, stopProcesses, waitFor } from "../tests/e2e/harness.mjs";

const [app, driverBinary, fakeApi, invokeBinary, runsText, output] = process.argv.slice(2);
if (!app || !driverBinary || !fakeApi || !invokeBinary) {
    console.error("usage: viewer_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> [runs] [output.json]");
    process.exit(2);
}
const RUNS = Number(runsText ?? 5);
// 50 MB, under the preview's read limit of 48 MiB (50,331,648 bytes).
const TARGET_BYTES = 50_000_000;

const SESSION = "7c1e4a90-3b2d-4f6e-8a1c-5d9e0f2b3a4c";
const RUN = "2f8e6d4c-1a3b-4c5d-9e7f-0a1b2c3d4e5f";

// ---- The model: a glTF binary container with a grid of terrain tiles -------------------------------------------

const TILES = [
    { offset: [0, 0], colour: [0.62, 0.55, 0.47, 1], metallic: 0, roughness: 0.9 },
    { offset: [1, 0], colour: [0.35, 0.42, 0.3, 1], metallic: 0, roughness: 0.8 },
    { offset: [0, 1], colour: [0.5, 0.5, 0.55, 1], metallic: 0.3, roughness: 0.5 },
    { offset: [1, 1], colour: [0.7, 0.4, 0.25, 1], metallic: 0, roughness: 0.6 },
];
const tileBytes = (n) => n * n * 24 + (n - 1) * (n - 1) * 24; // positions and normals, two triangles a quad

function height(x, z) {
    return 0.08 * Math.sin(x * 9.1) * Math.cos(z * 7.3) + 0.03 * Math.sin((x + z) * 31) + 0.25 * Math.exp(-((x - 1) ** 2 + (z - 1) ** 2) * 3);
}

// One tile of n × n vertices covering a unit square at `offset`: positions, normals and 32-bit indices.
function tile(n, [ox, oz]) {
    const positions = new Float32Array(n * n * 3);
    const normals = new Float32Array(n * n * 3);
    const step = 1 / (n - 1);
    const e = step / 2;
    for (let j = 0; j < n; j += 1) {
        for (let i = 0; i < n; i += 1) {
            const x = ox + i * step;
            const z = oz + j * step;
            const k = (j * n + i) * 3;
            positions.set([x, height(x, z), z], k);
            const dx = (height(x + e, z) - height(x - e, z)) / (2 * e);
            const dz = (height(x, z + e) - height(x, z - e)) / (2 * e);
            const length = Math.hypot(dx, 1, dz);
            normals.set([-dx / length, 1 / length, -dz / length], k);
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
    return { positions, normals, indices };
}

function makeGlb() {
    let n = 2;
    while (TILES.length * tileBytes(n + 1) + 4096 <= TARGET_BYTES) n += 1;
    const json = { asset: { version: "2.0", generator: "viewer_bench" }, scene: 0, scenes: [{ nodes: [] }], nodes: [], meshes: [], materials: [], accessors: [], bufferViews: [], buffers: [] };
    const pieces = [];
    let offset = 0;
    const view = (array, target) => {
        pieces.push(Buffer.from(array.buffer, array.byteOffset, array.byteLength));
        json.bufferViews.push({ buffer: 0, byteOffset: offset, byteLength: array.byteLength, target });
        offset += array.byteLength;
        return json.bufferViews.length - 1;
    };
    const accessor = (body) => json.accessors.push(body) - 1;
    for (const [index, t] of TILES.entries()) {
        const { positions, normals, indices } = tile(n, t.offset);
        const min = [t.offset[0], Infinity, t.offset[1]];
        const max = [t.offset[0] + 1, -Infinity, t.offset[1] + 1];
        for (let k = 1; k < positions.length; k += 3) {
            min[1] = Math.min(min[1], positions[k]);
            max[1] = Math.max(max[1], positions[k]);
        }
        const position = accessor({ bufferView: view(positions, 34962), componentType: 5126, count: n * n, type: "VEC3", min, max });
        const normal = accessor({ bufferView: view(normals, 34962), componentType: 5126, count: n * n, type: "VEC3" });
        const indexAccessor = accessor({ bufferView: view(indices, 34963), componentType: 5125, count: indices.length, type: "SCALAR" });
        json.materials.push({ name: `ground ${index}`, pbrMetallicRoughness: { baseColorFactor: t.colour, metallicFactor: t.metallic, roughnessFactor: t.roughness } });
        json.meshes.push({ name: `tile ${index}`, primitives: [{ attributes: { POSITION: position, NORMAL: normal }, indices: indexAccessor, material: index }] });
        json.scenes[0].nodes.push(json.nodes.push({ name: `tile ${index}`, mesh: index }) - 1);
    }
    json.buffers.push({ byteLength: offset });
    const padded = (buffer, fill) => Buffer.concat([buffer, Buffer.alloc((4 - (buffer.length % 4)) % 4, fill)]);
    const jsonChunk = padded(Buffer.from(JSON.stringify(json)), 0x20);
    const binChunk = padded(Buffer.concat(pieces), 0);
    const header = Buffer.alloc(12);
    const chunkHeader = (length, type) => {
        const b = Buffer.alloc(8);
        b.writeUInt32LE(length, 0);
        b.writeUInt32LE(type, 4);
        return b;
    };
    const total = 12 + 8 + jsonChunk.length + 8 + binChunk.length;
    header.writeUInt32LE(0x46546c67, 0); // "glTF"
    header.writeUInt32LE(2, 4);
    header.writeUInt32LE(total, 8);
    const glb = Buffer.concat([header, chunkHeader(jsonChunk.length, 0x4e4f534a), jsonChunk, chunkHeader(binChunk.length, 0x004e4942), binChunk]);
    return { glb, triangles: TILES.length * (n - 1) * (n - 1) * 2, vertices: TILES.length * n * n };
}

// ---- The conversation: one finished run whose steps each built a scene with a preview model ---------------------

function apiScenario(root, workspaceId, folder) {
    const session = { id: SESSION, title: "Cliff terrain", device_id: null, workspace_id: workspaceId, created_at: "2026-12-15T09:00:00Z" };
    const run = { id: RUN, session_id: SESSION, status: "completed", outcome: null, created_at: "2026-12-15T09:01:00Z", finished_at: "2026-12-15T09:05:00Z" };
    let id = 0;
    const event = (name, data) => ({ data: `id: ${++id}\nevent: ${name}\ndata: ${JSON.stringify({ version: 1, run_id: RUN, data })}\n\n` });
    const steps = Array.from({ length: RUNS }, (_, i) => {
        const requestId = `build-${i + 1}`;
        return [
            event("tool_requested", { request_id: requestId, operation: "blender.run_python", arguments: { script: `build terrain ${i + 1}` } }),
            event("tool_result", { request_id: requestId, data: { summary: `Terrain ${i + 1} built`, output: { status: "OK" } } }),
            event("deliverable_report", {
                request_id: requestId,
                native_project: join(folder, `terrain_${i + 1}.blend`),
                preview_model: join(folder, "previews", `terrain_${i + 1}.glb`),
                application: "blender",
                execution: "SUCCEEDED",
            }),
        ];
    }).flat();
    const history = [{ run_id: RUN, status: "completed", outcome: null, user_message: "Build the cliff terrain at full density.", assistant_message: "Built." }];
    const file = join(root, "api-scenario.json");
    writeFileSync(file, JSON.stringify({
        answers: {
            "GET /v1/sessions": [{ body: [session], repeat: 500 }],
            [`GET /v1/sessions/${SESSION}/history`]: [{ body: history, repeat: 50 }],
            [`GET /v1/runs/${RUN}`]: [{ body: run, repeat: 50 }],
        },
        streams: [[...steps, event("run_finished", { status: "completed" })]],
    }));
    return file;
}

// ---- Measuring ---------------------------------------------------------------------------------------------------

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => (value === null || value === undefined ? null : Math.round(value));
const load = () => loadavg().map((v) => Math.round(v * 100) / 100);

// In the page: clicks the asset row and, frame by frame, watches for the viewer's first-frame mark; then waits two
// more frames so the frame has been handed to the screen. Stage times are from the click.
const OPEN_SCRIPT = `
    const row = document.querySelectorAll("[data-testid=inspector-asset]")[arguments[0]];
    window.__opened = null;
    const marks = ["quorvel-model-viewer-start", "quorvel-model-environment", "quorvel-model-parsed", "quorvel-model-first-frame"];
    const started = performance.now();
    const since = (name) => performance.getEntriesByName(name).filter((e) => e.startTime >= started).map((e) => e.startTime - started)[0] ?? null;
    const check = () => {
        if (since("quorvel-model-first-frame") === null) { requestAnimationFrame(check); return; }
        requestAnimationFrame(() => requestAnimationFrame(() => {
            const stages = Object.fromEntries(marks.map((name) => [name.replace("quorvel-model-", ""), since(name)]));
            window.__opened = { ...stages, painted: performance.now() - started };
        }));
    };
    row.click();
    requestAnimationFrame(check);`;

// In the page: the same read through the bridge as base64 text, and its decoding, then as bytes, without the viewer.
const TRANSFER_SCRIPT = `
    const done = arguments[arguments.length - 1];
    const target = arguments[0];
    const t0 = performance.now();
    window.__QUORVEL_BRIDGE__.invoke("artifact_read", { target }).then((text) => {
        const t1 = performance.now();
        // As the preview decodes: the engine's decoder where it has one.
        let bytes;
        if (Uint8Array.fromBase64) bytes = Uint8Array.fromBase64(text);
        else {
            const binary = atob(text);
            bytes = new Uint8Array(binary.length);
            for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
        }
        const t2 = performance.now();
        // The same file as bytes, the way the preview asks for it.
        window.__QUORVEL_BRIDGE__.invoke("artifact_read", { target }, { as: "bytes" }).then((direct) => {
            const t3 = performance.now();
            done({ bridgeMs: t1 - t0, decodeMs: t2 - t1, base64Chars: text.length, bytes: bytes.length,
                asBytesMs: t3 - t2, asBytesLength: direct.length, asBytesIsBinary: direct instanceof Uint8Array });
        }, (error) => done({ error: String(error && (error.message || JSON.stringify(error))) }));
    }, (error) => done({ error: String(error && (error.message || JSON.stringify(error))) }));`;

const { root, env, readLog } = privateEnvironment("quorvel-viewer-bench-");
let keyringPid;
let fake;
let page;
const results = { date: new Date().toISOString(), compositingDisabled: env.WEBKIT_DISABLE_COMPOSITING_MODE === "1", loadBefore: load() };

try {
    keyringPid = startKeyring(env);
    const setup = await startFakeApi(fakeApi, env);
    const [, workspace] = invokeCommands(invokeBinary, env, [["auth_login", { email: "a@b.c", password: "pw" }], ["workspace_create", { name: "Terrain" }]]);
    setup.stop();

    const made = Date.now();
    const { glb, triangles, vertices } = makeGlb();
    mkdirSync(join(workspace.path, "previews"), { recursive: true });
    const first = join(workspace.path, "previews", "terrain_1.glb");
    writeFileSync(first, glb);
    for (let i = 1; i <= RUNS; i += 1) {
        if (i > 1) linkSync(first, join(workspace.path, "previews", `terrain_${i}.glb`));
        writeFileSync(join(workspace.path, `terrain_${i}.blend`), "BLENDER-v300");
    }
    results.model = { bytes: glb.length, triangles, vertices, meshes: TILES.length, madeMs: Date.now() - made };
    console.log(`model: ${JSON.stringify(results.model)}`);

    fake = await startFakeApi(fakeApi, env, ["--scenario", apiScenario(root, workspace.id, workspace.path)]);
    // The screenshot of the first run goes beside the figures.
    page = await openAppSession(driverBinary, app, env, output ? dirname(output) : root);
    // The main script's own form: typing into the page's copy could meet it as the take-over removes it.
    await waitFor("the sign-in screen", () => page.run(SIGN_IN_TAKEN_OVER), 60000);
    await page.type("#auth-email", "a@b.c");
    await page.type("#auth-password", "pw");
    await page.run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the session list", () => page.present("[data-testid=session-row]"), 30000);
    await page.click("[data-testid=session-row]");
    await waitFor("the built scenes in the inspector", async () => (await page.count("[data-testid=inspector-asset]")) === RUNS, 60000);

    results.runs = [];
    for (let i = 0; i < RUNS; i += 1) {
        await page.run(OPEN_SCRIPT, [i]);
        const opened = await waitFor("the model's first frame", async () => {
            if (await page.present("[data-testid=model-viewer-failed], [data-testid=model-preview-missing]")) throw new Error("the preview failed");
            return page.run("return window.__opened;");
        }, 120000, 100);
        const run = Object.fromEntries(Object.entries(opened).map(([key, value]) => [key, round(value)]));
        results.runs.push(run);
        console.log(`run ${i + 1}: ${JSON.stringify(run)}`);
        if (i === 0) await page.shot("viewer-bench.png");
        await page.click("[data-testid=preview-close]");
        await waitFor("the asset list", () => page.present("[data-testid=inspector-asset]"), 30000);
    }
    const painted = results.runs.map((run) => run.painted);
    results.firstFrameMs = { median: median(painted), max: Math.max(...painted), runs: painted };
    const target = join(workspace.path, "previews", "terrain_1.glb");
    const transfer = await page.runAsync(TRANSFER_SCRIPT, [target]);
    results.transfer = Object.fromEntries(Object.entries(transfer).map(([key, value]) => [key, typeof value === "number" ? round(value) : value]));
    results.loadAfter = load();
    console.log(JSON.stringify(results, null, 2));
    if (output) writeFileSync(output, JSON.stringify(results, null, 2) + "\n");
} catch (error) {
    console.log(`FAIL ${error.stack ?? error.message}`);
    console.log(readLog().split("\n").filter((line) => /WARN|ERROR|crash/i.test(line)).slice(-15).join("\n"));
    process.exitCode = 1;
} finally {
    await page?.close();
    fake?.stop();
    stopProcesses([keyringPid]);
    removeTree(root);
}
