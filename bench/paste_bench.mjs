// Paste benchmark in the real application: an image owned on the CLIPBOARD selection by xclip is pasted into the
// composer with Ctrl+V (xdotool, a real key press), and the time from the key press to the new chip's
// data-state="ready" (stored, then prepared by the fake helper's "media prepare") is measured, idle and with eight
// busy loops running, side by side. Four images are made here with ImageMagick: a 3840x2160 screenshot-like PNG, a
// 3840x2160 noisy PNG, a 6000x4000 JPEG photo and a 7680x4320 PNG render. Every paste's stored copy is compared
// with the source pixel for pixel (the JPEG with its pixels as ImageMagick decodes them): a paste that fails or
// stores a different image fails the benchmark. During the busy screenshot pastes it also types into the composer
// and times each key press to the composer's input event in the page.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/paste_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> \
//     [runs] [output.json] [image names, comma-separated]
//
// Times are the page's wall clock (Date.now) against the benchmark's. Ctrl+V's is taken just before xdotool is
// started, so it includes starting xdotool. The keys typed during a paste come from quorvel_key_sender (beside the
// app in its build folder), one X connection that answers each press's own time: a program started for every key
// would add its own start, tens of milliseconds on a busy machine, to every figure.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { dirname, join, resolve } from "node:path";

import {
    SIGN_IN_TAKEN_OVER,
    appWithFakeHelper,
    invokeCommands,
    openAppSession,
    privateEnvironment,
    removeTree,
    startFakeApi,
    startKeyring,
    stopProcesses,
    waitFor,
    xdotool as runXdotool,
} from "../tests/e2e/harness.mjs";

const [app, driverBinary, fakeApi, invokeBinary, fakeHelper, runsText, output, only] = process.argv.slice(2);
if (!app || !driverBinary || !fakeApi || !invokeBinary || !fakeHelper) {
    console.error("usage: paste_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> [runs] [output.json] [images]");
    process.exit(2);
}
const RUNS = Number(runsText ?? 3);
const BUSY_LOOPS = 8;
// Keys typed at most during one paste; each waits for its own echo before the next.
const MAX_KEYS = 60;
const KEY_SENDER = join(dirname(resolve(app)), "quorvel_key_sender");

// The key sender: `press(key)` answers the press's wall-clock time in milliseconds.
function startKeySender(env) {
    const child = spawn(KEY_SENDER, [], { env, stdio: ["pipe", "pipe", "inherit"] });
    const waiting = [];
    let buffer = "";
    child.stdout.on("data", (chunk) => {
        buffer += chunk;
        for (let end = buffer.indexOf("\n"); end >= 0; end = buffer.indexOf("\n")) {
            const line = buffer.slice(0, end);
            buffer = buffer.slice(end + 1);
            waiting.shift()?.(line);
        }
    });
    child.on("exit", () => waiting.splice(0).forEach((answer) => answer("error: the key sender ended")));
    return {
        press: (key) => new Promise((answered, failed) => {
            waiting.push((line) => (line.startsWith("error") ? failed(new Error(line)) : answered(Number(line))));
            child.stdin.write(`${key}\n`);
        }),
        stop: () => child.kill("SIGTERM"),
    };
}

const SESSION = "4e2d1c0b-9a8f-4e7d-8c6b-5a4f3e2d1c0b";
// The helper: connected at once when supervised; its media engine answers ready. No thumbnail: the fake would copy
// the whole stored image as one, which a real engine does not.
const META = { width: 256, height: 256, codec: "png", thumbnail: false };
const HELPER_SCENARIO = {
    runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", [], 1] }] }],
    modes: {
        version: { steps: [{ out: JSON.stringify({ version: "2.0", commit: "c0", catalog_digest: "d0", commands: ["media.prepare"] }) }] },
        media_prepare: { steps: [{ out: JSON.stringify({ status: "ready", meta: META }) }] },
    },
};

// ---- The images -------------------------------------------------------------------------------------------------

// A screenshot of an application: a dark gradient, panels, rows of "text" (short bars of one or two pixels), and a
// viewport with a slightly noisy render in it.
function screenshotDraw() {
    const lines = [];
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    lines.push("fill #2b2d36 rectangle 0,0 3839,48", "fill #23252d rectangle 0,49 520,2159", "fill #23252d rectangle 3320,49 3839,2159");
    lines.push("fill #30323c rectangle 540,1700 3300,2140", "fill #3d6fd6 rectangle 3340,2080 3820,2130");
    for (const [x0, x1, y0, y1] of [[20, 500, 70, 2140], [3340, 3820, 70, 2060], [560, 3280, 1720, 2120]]) {
        for (let y = y0; y < y1; y += 26) {
            let x = x0;
            const end = x0 + (x1 - x0) * (0.4 + 0.6 * random());
            while (x < end) {
                const w = 4 + Math.floor(random() * 9);
                const grey = 150 + Math.floor(random() * 90);
                lines.push(`fill rgb(${grey},${grey},${grey + 10}) rectangle ${x},${y} ${x + w},${y + 1 + Math.floor(random() * 2) * 8}`);
                x += w + 2 + (random() < 0.2 ? 8 : 0);
            }
        }
    }
    // ImageMagick's policy here refuses "@file": the primitives go as arguments, each well under the kernel's
    // limit for one argument (128 KiB).
    const chunks = [];
    for (let i = 0; i < lines.length; i += 1500) chunks.push("-draw", lines.slice(i, i + 1500).join("\n"));
    return chunks;
}

const IMAGES = [
    {
        name: "screenshot", what: "3840x2160 PNG screenshot", file: "screenshot.png", type: "image/png", typing: true,
        make: (root) => ["-size", "3840x2160", "gradient:#1b1c22-#262833",
            "-region", "1200x700+1500+400", "-attenuate", "0.2", "+noise", "Gaussian", "+region",
            ...screenshotDraw(), "-depth", "8", join(root, "screenshot.png")],
    },
    {
        name: "noisy", what: "3840x2160 noisy PNG", file: "noisy.png", type: "image/png",
        make: (root) => ["-size", "3840x2160", "xc:rgb(128,128,128)", "-attenuate", "0.2", "+noise", "Gaussian", "-type", "TrueColor",
            "-depth", "8", join(root, "noisy.png")],
    },
    {
        name: "photo", what: "6000x4000 JPEG photo (quality 90)", file: "photo.jpg", type: "image/jpeg",
        make: (root) => ["-size", "1500x1000", "plasma:fractal", "-resize", "6000x4000", "-attenuate", "0.3", "+noise", "Gaussian",
            "-quality", "90", join(root, "photo.jpg")],
        // The app stores the decoded pixels as PNG, which for this photo is over the 32 MiB limit of a pasted image:
        // the paste ends with that refusal, timed from the key press to the toast that says it (the paste's chip goes
        // with it; no chip is left), and stores nothing.
        refused: "Pasted images must be under 32 MB.",
    },
    {
        name: "render", what: "7680x4320 PNG render (8K)", file: "render.png", type: "image/png",
        // A clean render: a flat backdrop and floor with two lit spheres. The app stores pasted images as RGBA PNGs
        // under 32 MB, with fast compression: an 8K render full of fine detail comes out larger and is refused.
        make: (root) => ["-size", "7680x4320", "xc:#1a1d24", "-fill", "#2a2d34", "-draw", "rectangle 0,3200 7679,4319",
            "(", "-size", "2400x2400", "radial-gradient:#d8a070-#1a1d24", ")", "-geometry", "+1200+700", "-composite",
            "(", "-size", "1600x1600", "radial-gradient:#70a0d8-#2a2d34", ")", "-geometry", "+4600+2000", "-composite",
            "-depth", "8", join(root, "render.png")],
    },
].filter((image) => !only || only.split(",").includes(image.name));

function convert(args) {
    return new Promise((resolve, reject) => {
        const child = spawn("convert", args, { stdio: ["ignore", "ignore", "pipe"] });
        let said = "";
        child.stderr.on("data", (chunk) => (said += chunk));
        child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`convert ${args.join(" ")}: ${code} ${said}`))));
    });
}

// ---- Measuring --------------------------------------------------------------------------------------------------

const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : null);
const load = () => loadavg().map((v) => Math.round(v * 100) / 100);

// In the page, once: the clipboard's offers as the app announces them to the page (the same event the page decides
// an image-only paste from), and a watch over the composer's chips and field.
const HOOKS_SCRIPT = `
    const bridge = window.__QUORVEL_BRIDGE__;
    window.__benchOffers = null;
    const id = bridge.registerCallback((message) => {
        const offers = message && message.payload && message.payload.offers;
        window.__benchOffers = Array.isArray(offers) ? offers : null;
    });
    bridge.invoke("plugin:event|listen", { event: "quorvel://clipboard-offers", target: { kind: "Any" }, handler: id });
    window.__benchWatch = () => {
        const chips = () => Array.from(document.querySelectorAll("[data-testid=attachment-chip]"));
        const before = new WeakSet(chips());
        const toastsBefore = new WeakSet(document.querySelectorAll("[data-sonner-toast]"));
        const field = document.querySelector("[data-testid=composer-field]");
        const watch = { pastingAt: null, storedAt: null, readyAt: null, problem: null, problemAt: null, inputs: [] };
        const look = () => {
            const now = Date.now();
            for (const chip of chips()) {
                if (before.has(chip)) continue;
                if (chip.dataset.pasting) { watch.pastingAt ??= now; continue; }
                watch.storedAt ??= now;
                if (chip.dataset.state === "ready") watch.readyAt ??= now;
                if (chip.dataset.state === "problem") { watch.problem ??= chip.title; watch.problemAt ??= now; }
            }
            const toasts = Array.from(document.querySelectorAll("[data-sonner-toast]")).filter((t) => !toastsBefore.has(t)).map((t) => t.textContent);
            const said = toasts.find((t) => /clipboard|image|paste/i.test(t));
            if (said && !watch.readyAt) { watch.problem ??= said; watch.problemAt ??= now; }
            if (watch.readyAt || watch.problem) observer.disconnect();
        };
        const observer = new MutationObserver(look);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-state", "data-pasting"] });
        field.addEventListener("input", () => watch.inputs.push({ at: Date.now(), length: field.value.length }));
        window.__benchWatching = watch;
        return true;
    };
    return true;`;

const { root, env, readLog } = privateEnvironment("quorvel-paste-bench-");
let keyringPid;
let fake;
let page;
let clipboardOwner;
let keySender;
let busy = [];
const stopBusy = () => {
    for (const child of busy) child.kill("SIGKILL");
    busy = [];
};
const results = { date: new Date().toISOString(), runs: RUNS, busyLoops: BUSY_LOOPS, loadBefore: load(), images: {} };
const failures = [];

try {
    keyringPid = startKeyring(env);
    const setup = await startFakeApi(fakeApi, env);
    const [, workspace] = invokeCommands(invokeBinary, env, [["auth_login", { email: "a@b.c", password: "pw" }], ["workspace_create", { name: "Paste" }]]);
    setup.stop();
    const store = join(workspace.path, ".vfx", "attachments", "store");
    const storedFiles = () => (existsSync(store) ? readdirSync(store).filter((name) => !name.endsWith(".part") && statSync(join(store, name)).isFile()) : []);

    // The images, made side by side while nothing is measured.
    const made = Date.now();
    await Promise.all(IMAGES.map((image) => convert(image.make(root))));
    for (const image of IMAGES) if (image.reference) await convert([join(root, image.file), join(root, image.reference)]);
    for (const image of IMAGES) image.bytes = statSync(join(root, image.file)).size;
    console.log(`images made in ${Date.now() - made} ms: ${IMAGES.map((i) => `${i.name} ${i.bytes} bytes`).join(", ")}`);

    const scenario = join(root, "api-scenario.json");
    const session = { id: SESSION, title: "Paste", device_id: null, workspace_id: workspace.id, created_at: "2026-12-16T09:00:00Z" };
    writeFileSync(scenario, JSON.stringify({
        answers: { "GET /v1/sessions": [{ body: [session], repeat: 500 }], [`GET /v1/sessions/${SESSION}/history`]: [{ body: [], repeat: 50 }] },
    }));
    fake = await startFakeApi(fakeApi, env, ["--scenario", scenario]);
    const appCopy = appWithFakeHelper(app, fakeHelper, join(root, "app"), HELPER_SCENARIO);
    page = await openAppSession(driverBinary, appCopy, env, root);
    await waitFor("the sign-in screen", () => page.run(SIGN_IN_TAKEN_OVER), 60000);
    await page.type("#auth-email", "a@b.c");
    await page.type("#auth-password", "pw");
    await page.run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the session list", () => page.present("[data-testid=session-row]"), 30000);
    await page.click("[data-testid=session-row]");
    await waitFor("the composer", () => page.present("[data-testid=composer-field]"), 30000);
    await waitFor("the attach button", () => page.run("const b = document.querySelector('[data-testid=attach-button]'); return b !== null && !b.disabled;"), 30000);
    await page.run(HOOKS_SCRIPT);

    const xdotool = (...args) => runXdotool(env, ...args);
    keySender = startKeySender(env);
    const appWindow = xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n")[0];
    const ownClipboard = async (type, file) => {
        clipboardOwner?.kill("SIGTERM");
        await page.run("window.__benchOffers = null; return true;");
        clipboardOwner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", type, "-i", file], { env, stdio: "ignore" });
        // Once the page has heard of the new owner's offers, a paste is decided from them.
        await waitFor(`the page to hear of ${type} on the clipboard`, () => page.run("return (window.__benchOffers ?? []).includes(arguments[0]);", [type]), 60000);
    };

    // One paste: Ctrl+V in the composer, typing meanwhile when asked, until the new chip is ready. Answers its times
    // from the key press, the keys' latencies, and the stored copy's name.
    const paste = async (image, typing) => {
        const storedBefore = new Set(storedFiles());
        await page.click("[data-testid=composer-field]");
        xdotool("windowfocus", "--sync", appWindow);
        await page.run("return window.__benchWatch();");
        const pressed = Date.now();
        xdotool("key", "--clearmodifiers", "ctrl+v");
        const keys = [];
        const roundTrips = [];
        const state = () => page.run("const w = window.__benchWatching; return { readyAt: w.readyAt, problem: w.problem, inputs: w.inputs.length };");
        if (typing) {
            // A key, then its echo in the composer, while the paste is under way.
            let now = await state();
            while (!now.readyAt && !now.problem && keys.length < MAX_KEYS) {
                keys.push(await keySender.press("x"));
                now = await waitFor("the key's echo in the composer", async () => {
                    const started = performance.now();
                    const seen = await state();
                    roundTrips.push(performance.now() - started);
                    return seen.inputs >= keys.length || seen.problem ? seen : null;
                }, 30000, 5);
            }
        }
        const watched = await waitFor(`the ${image.name} chip ready`, async () => {
            const w = await page.run("return window.__benchWatching;");
            return w.readyAt || w.problem ? w : null;
        }, 180000, 20);
        stopBusy();
        if (watched.problem && watched.problem !== image.refused) throw new Error(`the ${image.name} paste said: ${watched.problem}`);
        if (image.refused && !watched.problem) throw new Error(`the ${image.name} paste was not refused with "${image.refused}"`);
        const endedAt = watched.readyAt ?? watched.problemAt;
        const added = storedFiles().filter((name) => !storedBefore.has(name));
        // Only keys typed before the chip was ready count: they were answered while the paste ran.
        const during = keys.map((at, i) => [at, watched.inputs[i]?.at]).filter(([at, echo]) => echo !== undefined && at < endedAt);
        return {
            // To the ready chip, or to the expected refusal.
            readyMs: endedAt - pressed,
            refused: watched.problem,
            pastingChipMs: watched.pastingAt === null ? null : watched.pastingAt - pressed,
            storedChipMs: watched.storedAt === null ? null : watched.storedAt - pressed,
            added,
            keyMs: during.map(([at, echo]) => Math.round((echo - at) * 10) / 10),
            roundTripMs: roundTrips,
        };
    };

    // The stored copy is the source's pixels; then the chip and its copy go, so the next paste stores its own.
    const checkAndClear = async (image, run) => {
        if (run.refused) {
            if (run.added.length !== 0) throw new Error(`the refused ${image.name} paste stored ${JSON.stringify(run.added)}`);
            await clear();
            return;
        }
        if (run.added.length !== 1) throw new Error(`the ${image.name} paste stored ${JSON.stringify(run.added)}`);
        const stored = join(store, run.added[0]);
        const same = spawnSync("compare", ["-metric", "AE", stored, join(root, image.reference ?? image.file), "null:"], { encoding: "utf8" });
        run.differingPixels = same.stderr.trim();
        if (run.differingPixels !== "0") throw new Error(`the ${image.name} paste stored ${run.added[0]}, ${run.differingPixels} pixels differ from the source`);
        await clear();
        rmSync(stored, { force: true });
    };
    const clear = async () => {
        await page.run("document.querySelectorAll('[data-testid=attachment-remove]').forEach((b) => b.click()); return true;");
        await waitFor("an empty composer", async () => !(await page.present("[data-testid=attachment-chip]")), 30000);
        await page.click("[data-testid=composer-field]");
        xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace");
        await waitFor("an empty composer field", () => page.run("return document.querySelector('[data-testid=composer-field]').value === '';"), 30000);
    };

    for (const image of IMAGES) {
        await ownClipboard(image.type, join(root, image.file));
        const entry = { what: image.what, bytes: image.bytes, idle: [], busy: [] };
        results.images[image.name] = entry;
        for (let i = 0; i < RUNS; i++) {
            // Idle first, then busy, and the other way round the next time.
            for (const busyNow of i % 2 === 0 ? [false, true] : [true, false]) {
                if (busyNow) busy = Array.from({ length: BUSY_LOOPS }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
                const loadAt = load()[0];
                let run;
                try {
                    run = await paste(image, busyNow && image.typing);
                    run.load = loadAt;
                    await checkAndClear(image, run);
                } catch (error) {
                    // The same image would fail the same way: on to the next one.
                    failures.push(`${image.name} ${busyNow ? "busy" : "idle"} ${i + 1}: ${error.message}`);
                    console.log(`FAIL ${failures.at(-1)}`);
                    console.log(readLog().split("\n").slice(-25).join("\n"));
                    entry.failed = error.message;
                    await clear();
                    break;
                } finally {
                    stopBusy();
                }
                (busyNow ? entry.busy : entry.idle).push(run);
                console.log(`${image.name} ${busyNow ? "busy" : "idle"} ${i + 1}: ready ${run.readyMs} ms (chip from the clipboard ${run.pastingChipMs} ms, ` +
                    `stored chip ${run.storedChipMs} ms), load ${loadAt}` + (run.keyMs.length ? `, keys ${run.keyMs.join(" ")} ms` : ""));
            }
            if (entry.failed) break;
        }
        if (entry.failed || !entry.idle.length || !entry.busy.length) continue;
        entry.idleMedianMs = median(entry.idle.map((r) => r.readyMs));
        entry.busyMedianMs = median(entry.busy.map((r) => r.readyMs));
        entry.busyMaxMs = Math.max(...entry.busy.map((r) => r.readyMs));
        entry.busyVsIdle = entry.busyMedianMs / entry.idleMedianMs;
        // Every busy paste within the bound, against the idle median of the same run.
        entry.busyMaxVsIdle = entry.busyMaxMs / entry.idleMedianMs;
        if (image.typing) {
            const keys = entry.busy.flatMap((r) => r.keyMs);
            entry.typing = { keys: keys.length, medianMs: median(keys), maxMs: keys.length ? Math.max(...keys) : null,
                roundTripMedianMs: median(entry.busy.flatMap((r) => r.roundTripMs)) };
        }
        for (const run of [...entry.idle, ...entry.busy]) delete run.roundTripMs;
    }
    results.loadAfter = load();
    results.failures = failures;
    console.log(JSON.stringify(results, null, 2));
    if (output) writeFileSync(output, JSON.stringify(results, null, 2) + "\n");
    if (failures.length) process.exitCode = 1;
} catch (error) {
    console.log(`FAIL ${error.stack ?? error.message}`);
    console.log(readLog().split("\n").filter((line) => /WARN|ERROR|crash/i.test(line)).slice(-15).join("\n"));
    process.exitCode = 1;
} finally {
    stopBusy();
    clipboardOwner?.kill("SIGTERM");
    keySender?.stop();
    await page?.close();
    fake?.stop();
    stopProcesses([keyringPid]);
    removeTree(root);
}
