// The frameless main window under a real window manager (openbox), driven with the pointer through xdotool:
// moving by the title bar, resizing by a corner, the title bar's controls, a saved position off every monitor,
// the same bar while the first-run setup is open, no light frame while the window starts, and the bounded exit
// with a run-event stream held open by keep-alives.
//
//   node window_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <e2e_frame_watch>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL";
// the exit code is the number of failed cases.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, childPids, freePort, privateEnvironment, removeTree, request, screenshot, startWindowManager, waitFor, xdotool } from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, frameWatch] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !frameWatch) {
    console.error("usage: window_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <e2e_frame_watch>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-window-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const alive = (pid) => spawnSync("kill", ["-0", String(pid)]).status === 0;
// How long a start may take to show its window and run the page's start-up. No limit under test: each wait ends as soon
// as its event comes. Beside eight busy loops at load 50, sanitizer starts took 11 to 32 s before their first log line,
// and a 30 s wait ended starts that went on to show their window at the saved place.
const APP_START_MS = 120000;

let windowManager;
let keyringPid;
let fake;
let driver;
let base;

// The main window's X id and its frame-less geometry as the window manager placed it.
function mainWindow() {
    const ids = xdotool(env, "search", "--onlyvisible", "--name", "^Quorvel$").split("\n").filter(Boolean);
    assert(ids.length === 1, `${ids.length} visible main windows`);
    return ids[0];
}
function geometry(id) {
    const values = Object.fromEntries(
        xdotool(env, "getwindowgeometry", "--shell", id).split("\n").map((line) => line.split("=")).filter((pair) => pair.length === 2));
    return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}
// A press and a few moves at a person's pace, then the release once `followed()` says the window manager has
// followed the pointer to `to`. The app hands the drag to the window manager only when it has seen the press (for
// the title bar, once the page has), which on a busy machine comes well after the moves; the window manager
// measures the drag from the press, so a later motion still moves the window by the whole drag.
async function drag(from, to, followed) {
    xdotool(env, "mousemove", String(from.x), String(from.y));
    await sleep(150);
    xdotool(env, "mousedown", "1");
    try {
        await sleep(250);
        for (let step = 1; step <= 5; step++) {
            xdotool(env, "mousemove", String(Math.round(from.x + ((to.x - from.x) * step) / 5)), String(Math.round(from.y + ((to.y - from.y) * step) / 5)));
            await sleep(80);
        }
        // The window manager moves the window on pointer motion only: nudge the pointer until the window is there.
        let nudge = 0;
        await waitFor("the window to follow the pointer", () => {
            if (followed()) return true;
            nudge = 1 - nudge;
            xdotool(env, "mousemove", String(to.x + nudge), String(to.y));
            return false;
        }, 60000, 200);
    } finally {
        xdotool(env, "mousemove", String(to.x), String(to.y));
        xdotool(env, "mouseup", "1");
    }
    await sleep(400);
}
const near = (a, b, slack = 3) => Math.abs(a - b) <= slack;

async function startDriver(locale) {
    if (driver) {
        driver.kill("SIGTERM");
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    }
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env: { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
}

// One app session through the driver, waiting for the sign-in screen's title bar.
async function openApp() {
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const call = (command, args = {}) => runAsync(
        "const done = arguments[arguments.length - 1];" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }));", [command, args]);
    // The centre of an element of the page, in screen coordinates.
    const centre = async (selector, id) => {
        const box = await run("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x, r.y, r.width, r.height];", [selector]);
        const at = geometry(id);
        return { x: Math.round(at.x + box[0] + box[2] / 2), y: Math.round(at.y + box[1] + box[3] / 2) };
    };
    const click = async (selector, id) => {
        const point = await centre(selector, id);
        xdotool(env, "mousemove", String(point.x), String(point.y));
        await sleep(150);
        xdotool(env, "click", "1");
        await sleep(300);
    };
    // The script's own title bar: presses on the page's painted copy before the script takes over are not held.
    await waitFor("the title bar", () => run(
        "return !!document.querySelector('[data-testid=window-close]') && !document.getElementById('first-screen');"), APP_START_MS, 100);
    const pid = childPids(driver.pid)[0];
    const id = await waitFor("the main window", () => mainWindow(), APP_START_MS);
    return { s, run, call, click, pid, id };
}

async function endSession(page) {
    await request(base, "DELETE", page.s).catch(() => {});
    await waitFor("the app to end", () => !alive(page.pid), 20000);
}

// Starts the app without a driver: for the exit code and for start-up placement.
function startDirect() {
    const child = spawn(app, [], { env, stdio: ["ignore", "ignore", "inherit"] });
    const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
    return { child, exited };
}

try {
    windowManager = await startWindowManager(env);
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    keyringPid = Number(env.GNOME_KEYRING_PID) || undefined;
    fake = spawn(fakeApi, ["--port", "0", "--keep-alive-streams", "60", "--sessions"], { env, stdio: ["ignore", "pipe", "inherit"] });
    const fakePort = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    env.QUORVEL_API_URL = `http://127.0.0.1:${fakePort}`;

    await startDriver("en_US.UTF-8");
    let page = await openApp();

    await check("painting in software, the web process runs without WebKit's DMA-BUF renderer, a switch the app sets for itself", async () => {
        const environmentOf = (pid) => readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
        const webProcess = childPids(page.pid).find((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces"));
        assert(webProcess !== undefined, "no web process among the app's children");
        assert(environmentOf(webProcess).includes("WEBKIT_DISABLE_DMABUF_RENDERER=1"), "the web process was started with the renderer on");
        assert(!environmentOf(page.pid).some((entry) => entry.startsWith("WEBKIT_DISABLE_DMABUF_RENDERER=")), "the switch came from the test's environment");
    });

    await check("dragging the title bar moves the window by the drag", async () => {
        const before = geometry(page.id);
        const from = { x: before.x + 200, y: before.y + 18 };
        const movedBy = (dx, dy) => () => {
            const now = geometry(page.id);
            return near(now.x, before.x + dx) && near(now.y, before.y + dy);
        };
        await drag(from, { x: from.x + 120, y: from.y + 70 }, movedBy(120, 70));
        const after = await waitFor("the move", () => {
            const now = geometry(page.id);
            return now.x !== before.x && now;
        }, 30000);
        assert(near(after.x, before.x + 120) && near(after.y, before.y + 70), `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);
        assert(after.width === before.width && after.height === before.height, "the move changed the size");
    });

    await check("a double click on the title bar maximises the window, and another restores it", async () => {
        const before = geometry(page.id);
        xdotool(env, "mousemove", String(before.x + 200), String(before.y + 18));
        await sleep(150);
        xdotool(env, "click", "--repeat", "2", "--delay", "80", "1");
        const maximised = await waitFor("the maximise", () => {
            const now = geometry(page.id);
            return now.width > before.width && now;
        }, 30000);
        assert(maximised.width >= 1270, `maximised to ${JSON.stringify(maximised)}`);
        await sleep(400);
        xdotool(env, "mousemove", String(maximised.x + 200), String(maximised.y + 18));
        await sleep(150);
        xdotool(env, "click", "--repeat", "2", "--delay", "80", "1");
        const restored = await waitFor("the restore", () => {
            const now = geometry(page.id);
            return now.width === before.width && now;
        }, 30000);
        assert(restored.height === before.height, `restored to ${JSON.stringify(restored)}`);
        await sleep(400);
    });

    await check("dragging the bottom-right corner grows the window", async () => {
        // Room on screen to grow into.
        xdotool(env, "windowmove", page.id, "40", "40");
        const before = await waitFor("the window at 40,40", () => {
            const now = geometry(page.id);
            return near(now.x, 40) && near(now.y, 40) && now;
        }, 30000);
        const corner = { x: before.x + before.width - 2, y: before.y + before.height - 2 };
        await drag(corner, { x: corner.x + 100, y: corner.y + 60 }, () => {
            const now = geometry(page.id);
            return near(now.width, before.width + 100, 6) && near(now.height, before.height + 60, 6);
        });
        const after = await waitFor("the resize", () => {
            const now = geometry(page.id);
            return now.width !== before.width && now;
        }, 30000);
        assert(near(after.width, before.width + 100, 6) && near(after.height, before.height + 60, 6), `resized from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);
        assert(after.x === before.x && after.y === before.y, "the resize moved the window");
    });

    await check("the maximise control maximises and restores, and shows the state", async () => {
        await page.click("[data-testid=window-maximize]", page.id);
        await waitFor("maximised", async () => (await page.call("plugin:window|is_maximized", { label: "main" })).v === true, 30000);
        await waitFor("the restore look", () => page.run("return document.querySelector('[data-testid=window-maximize]').dataset.state === 'maximized';"), 30000);
        const maximised = geometry(page.id);
        assert(maximised.width >= 1270, `maximised to ${JSON.stringify(maximised)}`);
        await page.click("[data-testid=window-maximize]", page.id);
        await waitFor("restored", async () => (await page.call("plugin:window|is_maximized", { label: "main" })).v === false, 30000);
        await waitFor("the maximise look", () => page.run("return document.querySelector('[data-testid=window-maximize]').dataset.state === 'normal';"), 30000);
    });

    await check("the title bar's controls are keyboard-reachable and labelled", async () => {
        const labels = await page.run("return [...document.querySelectorAll('[data-testid=window-controls] button')].map((b) => [b.tabIndex, b.title, b.getAttribute('aria-label')]);");
        const expected = [[0, "Minimize", "Minimize window"], [0, "Maximize", "Maximize window"], [0, "Close", "Close window"]];
        assert(JSON.stringify(labels) === JSON.stringify(expected), `controls ${JSON.stringify(labels)}`);
    });

    // The window paints a moment after the page has changed: fonts, then a frame, then the X server.
    const titleBarShot = async (name) => {
        await request(base, "POST", `${page.s}/execute/async`, {
            script: "const done = arguments[arguments.length - 1];" +
                "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));",
            args: [],
        });
        await sleep(1500);
        const at = geometry(page.id);
        const file = screenshot(env, outputDir, name);
        const cropped = spawnSync("convert", [file, "-crop", `${at.width}x40+${at.x}+${at.y}`, "+repage", file], { env });
        assert(cropped.status === 0, `convert failed: ${cropped.stderr}`);
    };
    await check("a screenshot of the English title bar is kept", () => titleBarShot("title-bar-en.png"));

    await check("the minimise control minimises the window", async () => {
        await page.click("[data-testid=window-minimize]", page.id);
        await waitFor("minimised", async () => (await page.call("plugin:window|is_minimized", { label: "main" })).v === true, 30000);
        xdotool(env, "windowactivate", page.id);
        await waitFor("shown again", async () => (await page.call("plugin:window|is_minimized", { label: "main" })).v === false, 30000);
    });

    const setupShown = () => page.run("return !!document.querySelector('[data-testid=setup-screen]');");
    await check("while the first-run setup is open, its title bar moves the window and carries the controls", async () => {
        // Signed in, a new account without sessions opens the setup after the page's restore.
        const login = await page.call("auth_login", { email: "a@b.c", password: "pw" });
        assert(login.v && login.v.email === "a@b.c", `sign-in: ${JSON.stringify(login)}`);
        await page.run("setTimeout(() => location.reload(), 0); return true;");
        await waitFor("the setup", setupShown, 30000, 100);
        await waitFor("the setup's title bar", () => page.run("return !!document.querySelector('[data-testid=title-bar] [data-testid=window-close]');"), 30000);
        const before = geometry(page.id);
        const from = { x: before.x + 200, y: before.y + 18 };
        await drag(from, { x: from.x + 80, y: from.y + 50 }, () => {
            const now = geometry(page.id);
            return near(now.x, before.x + 80) && near(now.y, before.y + 50);
        });
        const after = await waitFor("the move", () => {
            const now = geometry(page.id);
            return now.x !== before.x && now;
        }, 30000);
        assert(near(after.x, before.x + 80) && near(after.y, before.y + 50), `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`);
        screenshot(env, outputDir, "setup-window-en.png");
    });

    await check("with the setup open and a run-event stream held open by keep-alives, closing the window ends the app within its exit limit", async () => {
        assert(await setupShown(), "the setup is not open");
        await page.run(
            "window.__e2eFrames = [];" +
            "const id = window.__QUORVEL_BRIDGE__.registerCallback((frame) => window.__e2eFrames.push(frame));" +
            "window.__QUORVEL_BRIDGE__.invoke('api_stream_run_events', { streamId: 'held', runId: 'run-1', lastEventId: null, channel: '__CHANNEL__:' + id })" +
            ".catch((e) => window.__e2eFrames.push({ error: e })); return true;");
        await waitFor("the stream's first event", () => page.run("return window.__e2eFrames.length > 0;"), 30000);
        await sleep(1000); // Keep-alives only from here on.
        const logBefore = readLog().length;
        await page.click("[data-testid=window-close]", page.id);
        const cleanedAt = await waitFor("the clean-up line", () => /\] Cleanup complete$/m.test(readLog().slice(logBefore)) && Date.now(), 30000, 20);
        await waitFor("the app to end", () => !alive(page.pid), 30000, 20);
        // The app ends at most 1.5 s after its clean-up line; the rest is room for a busy machine and this polling.
        // The stream alone would hold it for the fake's 60 s of keep-alives.
        const took = Date.now() - cleanedAt;
        assert(took <= 6000, `the process ended ${took} ms after the clean-up line`);
    });
    await request(base, "DELETE", page.s).catch(() => {});

    for (const [language, locale] of [["fr", "fr_FR.UTF-8"], ["ar", "ar_EG.UTF-8"]]) {
        await check(`a screenshot of the ${language} title bar is kept, its controls labelled in ${language}`, async () => {
            await startDriver(locale);
            page = await openApp();
            try {
                await waitFor("the language", () => page.run("return document.documentElement.lang === arguments[0];", [language]), 30000);
                // The page may be between two screens, each drawing its own title bar.
                const expected = { fr: "Fermer", ar: "إغلاق" }[language];
                await waitFor(`the close control labelled ${expected}`, async () => {
                    const close = await page.run("const c = document.querySelector('[data-testid=window-close]'); return c ? c.title : null;");
                    if (close !== expected) throw new Error(`close is labelled ${close}`);
                    return true;
                }, 30000);
                await titleBarShot(`title-bar-${language}.png`);
            } finally {
                await endSession(page);
            }
        });
    }

    await check("the close control ends the app with exit code 0", async () => {
        const logBefore = readLog().length;
        const run = startDirect();
        const id = await waitFor("the main window", () => mainWindow(), APP_START_MS);
        // The page has run its start-up once it has built the application menu; then its title bar is drawn.
        await waitFor("the page's start-up", () => readLog().slice(logBefore).includes("Application menu built successfully"), APP_START_MS);
        const at = geometry(id);
        // The close control is the last of the three 28 px buttons, 6 px in from the end of the 36 px title bar.
        xdotool(env, "mousemove", String(at.x + at.width - 20), String(at.y + 18));
        // The title bar is drawn a moment after the start-up line, longer on a busy machine: a click before lands on
        // the page's painted copy, so click again until the app ends.
        let end = null;
        for (const until = Date.now() + 60000; !end && Date.now() < until; ) {
            xdotool(env, "click", "1");
            end = await Promise.race([run.exited, sleep(5000).then(() => null)]);
        }
        if (!end) {
            run.child.kill("SIGKILL");
            await run.exited;
        }
        assert(end && end.code === 0, `ended with ${JSON.stringify(end)}`);
    });

    await check("the window shows no light frame while it starts in the dark theme", async () => {
        const logBefore = readLog().length;
        // The watcher grabs the window's area every few milliseconds from the moment it is mapped: a light frame
        // between the black window and the dark page lasts a moment, which grabs by separate screenshot programs,
        // hundreds of milliseconds apart, can miss.
        const watcher = spawn(frameWatch, ["Quorvel", "60"], { env, stdio: ["pipe", "pipe", "inherit"] });
        let watched = "";
        watcher.stdout.on("data", (chunk) => (watched += chunk));
        const watchEnded = new Promise((resolve) => watcher.once("exit", resolve));
        const run = startDirect();
        try {
            // Until two seconds after the page's start-up, and 20 grabs at least: the window is mapped only with its
            // page's first screen, which on a loaded machine comes after those two seconds.
            await waitFor("the page's start-up", () => readLog().slice(logBefore).includes("Application menu built successfully"), APP_START_MS);
            await sleep(2000);
            await waitFor("20 grabs of the window", () => watched.trim().split("\n").filter(Boolean).length >= 20, 60000).catch(() => {});
            watcher.stdin.end();
            await watchEnded;
            const grabs = watched.trim().split("\n").filter(Boolean).map((line) => line.split(" ").map(Number));
            assert(grabs.length >= 20, `only ${grabs.length} frames grabbed`);
            const light = grabs.filter(([, brightness]) => brightness >= 0.5);
            assert(light.length === 0, `light frames (ms brightness) among ${grabs.length}: ${light.slice(0, 10).map((g) => g.join(" ")).join(", ")}`);
        } finally {
            watcher.kill("SIGTERM");
            run.child.kill("SIGTERM");
            if (!(await Promise.race([run.exited, sleep(10000).then(() => null)]))) {
                run.child.kill("SIGKILL");
                await run.exited;
            }
        }
    });

    // "visible" is never restored: the main window is the app's only way in.
    await check("a saved position off every monitor, saved hidden, opens the window on screen", async () => {
        const data = join(env.XDG_DATA_HOME, "com.quorvel.desktop");
        mkdirSync(data, { recursive: true });
        writeFileSync(join(data, ".window-state.json"), JSON.stringify({
            main: { width: 3000, height: 2000, x: 5000, y: -4000, maximized: false, visible: false, decorations: false, fullscreen: false },
        }));
        const run = startDirect();
        try {
            const id = await waitFor("the main window", () => mainWindow(), APP_START_MS);
            const onScreen = (at) => at.x >= 0 && at.y >= 0 && at.x + at.width <= 1280 && at.y + at.height <= 1024;
            const at = await waitFor("the window on screen", () => {
                const now = geometry(id);
                return onScreen(now) && now;
            }, 30000).catch(() => geometry(id));
            assert(at.x >= 0 && at.y >= 0 && at.x + at.width <= 1280 && at.y + at.height <= 1024, `placed at ${JSON.stringify(at)}`);
            assert(at.width >= 1000 && at.height >= 700, `sized ${JSON.stringify(at)}`);
        } finally {
            run.child.kill("SIGTERM");
            if (!(await Promise.race([run.exited, sleep(10000).then(() => null)]))) {
                run.child.kill("SIGKILL");
                await run.exited;
            }
        }
    });

    // A window moved and resized comes back there after each way the app can end: its close control, SIGTERM (as at
    // a logout) and SIGKILL once the state file holds the new place (a session that kills what is left, a crash).
    const stateFile = join(env.XDG_DATA_HOME, "com.quorvel.desktop", ".window-state.json");
    const savedMain = () => {
        try {
            return JSON.parse(readFileSync(stateFile, "utf8")).main ?? null;
        } catch {
            return null;
        }
    };
    // Each ending has a place of its own, so a file saved by the case before never passes for this case's save.
    for (const [ending, moveTo, end] of [
        ["its close control", { x: 100, y: 60, width: 1100, height: 750 }, async (run, id) => {
            const at = geometry(id);
            xdotool(env, "mousemove", String(at.x + at.width - 20), String(at.y + 18));
            // The first click may land on the page's own copy of the title bar, before the script's is drawn.
            let ended = null;
            for (const until = Date.now() + 60000; !ended && Date.now() < until; ) {
                xdotool(env, "click", "1");
                ended = await Promise.race([run.exited, sleep(2000).then(() => null)]);
            }
            assert(ended && ended.code === 0, `the close control ended the app with ${JSON.stringify(ended)}`);
        }],
        ["SIGTERM", { x: 110, y: 70, width: 1090, height: 740 }, async (run) => {
            run.child.kill("SIGTERM");
            await run.exited;
        }],
        ["SIGKILL once the state is saved", { x: 120, y: 80, width: 1080, height: 730 }, async (run, id, moveTo) => {
            await waitFor("the new place in the state file", () => {
                const saved = savedMain();
                return saved && saved.x === moveTo.x && saved.y === moveTo.y && saved.width === moveTo.width && saved.height === moveTo.height;
            }, 30000);
            run.child.kill("SIGKILL");
            await run.exited;
        }],
    ]) {
        await check(`a window moved to ${moveTo.x},${moveTo.y} and sized ${moveTo.width}x${moveTo.height} comes back there after ${ending}`, async () => {
            const logBefore = readLog().length;
            let run = startDirect();
            try {
                const id = await waitFor("the main window", () => mainWindow(), APP_START_MS);
                await waitFor("the page's start-up", () => readLog().slice(logBefore).includes("Application menu built successfully"), APP_START_MS);
                // Away from the last case's place first, so each case moves the window.
                xdotool(env, "windowsize", id, "1000", "700");
                xdotool(env, "windowmove", id, "200", "120");
                await waitFor("the window at 200,120", () => {
                    const now = geometry(id);
                    return near(now.x, 200) && near(now.y, 120) && now.width === 1000;
                }, 30000);
                xdotool(env, "windowsize", id, String(moveTo.width), String(moveTo.height));
                xdotool(env, "windowmove", id, String(moveTo.x), String(moveTo.y));
                await waitFor("the window at its new place", () => {
                    const now = geometry(id);
                    return now.x === moveTo.x && now.y === moveTo.y && now.width === moveTo.width && now.height === moveTo.height;
                }, 30000);
                await end(run, id, moveTo);
                run = startDirect();
                const again = await waitFor("the main window again", () => mainWindow(), APP_START_MS);
                const at = geometry(again);
                assert(at.x === moveTo.x && at.y === moveTo.y && at.width === moveTo.width && at.height === moveTo.height,
                    `came back at ${JSON.stringify(at)}, saved ${JSON.stringify(savedMain())}`);
            } finally {
                run.child.kill("SIGTERM");
                if (!(await Promise.race([run.exited, sleep(10000).then(() => null)]))) {
                    run.child.kill("SIGKILL");
                    await run.exited;
                }
            }
        });
    }
} catch (error) {
    console.log(`FAIL setting up: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    driver?.kill("SIGTERM");
    fake?.kill("SIGTERM");
    windowManager?.kill("SIGTERM");
    if (keyringPid) spawnSync("kill", [String(keyringPid)]);
    removeTree(root);
}
process.exit(checks.failed);
