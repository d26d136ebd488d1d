// A web process that ends, as a crash or the out-of-memory killer would end it (SIGKILL), met by the real app: the
// page is loaded again with the artist's draft, the window shows whenever the process ended, and a page whose process
// ends again right after each load gets a message instead of loading without end. The window's looks are grabbed
// from the X screen (window_looks) around each end; each case keeps its looks as web-process-<case>-<n>.png.
//
//   node web_process_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <window_looks>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, childPids, endProcess, freePort, privateEnvironment, removeTree, request, screenshot, startWindowManager, waitFor } from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, windowLooks] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !windowLooks) {
    console.error("usage: web_process_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <window_looks>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-web-process-e2e-");
const checks = new Checks();
const WAIT = 60000; // the machine may be busy with other builds
// How long a page loaded again may take to run its start-up. No limit under test: the wait ends when the page does.
// At load 45 the page loaded by Load Again still showed its first screen's copy (which never holds typed text) after
// WAIT, and the check compared that copy's empty composer with the draft.
const PAGE_START_WAIT = 120000;
const PAGE_STARTED = "Application menu built successfully";
const DRAFT = "Add low fog between the cliffs";

let windowManager;
let keyringPid;
let fake;
let driver;
let base;

async function startDriver() {
    if (driver) {
        driver.kill("SIGTERM");
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    }
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env: { ...env, LANG: "en_US.UTF-8", LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
}

// The app started by the driver; `started` is when the session was asked for (the app's start, near enough).
async function openApp() {
    const started = Date.now();
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, scriptArgs = []) => request(base, "POST", `${s}/execute/sync`, { script, args: scriptArgs });
    const runAsync = (script, scriptArgs = []) => request(base, "POST", `${s}/execute/async`, { script, args: scriptArgs });
    const call = (command, commandArgs = {}) => runAsync(
        "const done = arguments[arguments.length - 1];" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }));", [command, commandArgs]);
    const pid = await waitFor("the app's process", () => childPids(driver.pid)[0], WAIT, 10);
    return { s, run, call, pid, started };
}

async function endApp(page) {
    await endProcess(page.pid, "the app", WAIT);
    await request(base, "DELETE", page.s).catch(() => {});
}

const commandLine = (pid) => {
    try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8");
    } catch {
        return "";
    }
};

// The app's web processes (one for both windows) as they are this moment, read from /proc alone: a kill "as it
// starts" has to land within the process's first few hundred milliseconds, which a `ps` started for each level of the
// tree misses on a busy machine. Without the sandbox (the app leaves it off) they are the app's own children.
function webProcessesNow(appPid) {
    let tasks = [];
    try {
        tasks = readdirSync(`/proc/${appPid}/task`);
    } catch {
        return [];
    }
    return tasks.flatMap((task) => {
        try {
            return readFileSync(`/proc/${appPid}/task/${task}/children`, "utf8").split(" ").filter(Boolean).map(Number);
        } catch {
            return [];
        }
    }).filter((pid) => commandLine(pid).includes("WebKitWebProcess"));
}

// The first web process of `appPid`, looked for without a pause until it comes.
function firstWebProcess(appPid, timeoutMs) {
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
        const found = webProcessesNow(appPid)[0];
        if (found) return found;
        Atomics.wait(pause, 0, 0, 1);
    }
    throw new Error("timed out waiting for the first web process");
}

// A web process has started once it has loaded the app's modules: WebKit loads them after the process has reported
// itself to the app, so its end reaches the app as the page's process ending. (One that has not loaded them yet may
// still have reported itself.)
function hasStarted(pid) {
    try {
        return readFileSync(`/proc/${pid}/maps`, "utf8").includes("libquorvel-heap-trim");
    } catch {
        return false;
    }
}

const alive = (pid) => {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
};

// The started web process other than `not`, once there is one.
const startedWebProcess = (appPid, not = []) =>
    waitFor("a started web process", () => webProcessesNow(appPid).find((pid) => !not.includes(pid) && hasStarted(pid)), WAIT, 20);

function kill(pid) {
    process.kill(pid, "SIGKILL");
}

const logLines = (text) => readLog().split("\n").filter((line) => line.includes(text));
const reloads = (label) => logLines(`The page of window '${label}' lost its web process (`).length;

// Watches the main window's looks (see window_looks.cpp).
function watchLooks(name) {
    const folder = join(outputDir, `web-process-${name}`);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    const watcher = spawn(windowLooks, ["Quorvel", "120", folder], { env, stdio: ["pipe", "pipe", "inherit"] });
    let printed = "";
    watcher.stdout.on("data", (chunk) => (printed += chunk));
    const ended = new Promise((resolve) => watcher.once("exit", resolve));
    const lines = (word) => printed.split("\n").filter((line) => line.startsWith(`${word} `)).map((line) => line.split(" ").slice(1).map(Number));
    return {
        name,
        looks: () => lines("look"),
        places: () => lines("place"),
        // Until no new look has come for `quietMs`: the last look is the one the window keeps.
        async quiet(quietMs) {
            let count = -1;
            let since = Date.now();
            await waitFor("the window's last look", () => {
                const now = lines("look").length;
                if (now !== count) {
                    count = now;
                    since = Date.now();
                }
                return now > 0 && Date.now() - since >= quietMs;
            }, WAIT, 100);
        },
        async stop() {
            watcher.stdin.end();
            await ended;
            const looks = lines("look");
            for (let n = 1; n <= looks.length; n++) {
                const ppm = join(folder, `look-${n}.ppm`);
                if (existsSync(ppm)) spawnSync("convert", [ppm, join(outputDir, `web-process-${name}-${n}.png`)]);
            }
            return looks;
        },
    };
}

const describe = (looks) => looks.map(([ms, changed]) => `${ms} ms (${changed} px)`).join(", ");

async function layoutShown(page) {
    await waitFor("the live layout with the open session", () => page.run(
        "return performance.getEntriesByName('quorvel-layout-settled').length > 0 && !!document.querySelector('[data-testid=composer-field]');"), WAIT, 100);
}

// How many pixels differ between `firstArea` of one screenshot and `secondArea` (the same size) of another (a channel
// off by more than 15 %).
function differingPixels(first, second, firstArea, secondArea = firstArea) {
    const crop = (area) => `${area.width}x${area.height}+${area.x}+${area.y}`;
    const compared = spawnSync("compare", ["-metric", "AE", "-fuzz", "15%", `${first}[${crop(firstArea)}]`, `${second}[${crop(secondArea)}]`, "null:"], { encoding: "utf8" });
    const count = Number.parseFloat(compared.stderr);
    if (Number.isNaN(count)) throw new Error(`compare failed: ${compared.stderr}`);
    return count;
}

function mainWindowGeometry() {
    const id = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Quorvel$"], { env, encoding: "utf8" }).stdout.trim().split("\n")[0];
    const geometry = spawnSync("xdotool", ["getwindowgeometry", "--shell", id], { env, encoding: "utf8" }).stdout;
    const value = (name) => Number(new RegExp(`${name}=(\\d+)`).exec(geometry)[1]);
    return { id, x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
}

try {
    windowManager = await startWindowManager(env);
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    keyringPid = Number(env.GNOME_KEYRING_PID) || undefined;
    const scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify({ answers: {} }));
    fake = spawn(fakeApi, ["--port", "0", "--conversation", "--scenario", scenario], { env, stdio: ["ignore", "pipe", "inherit"] });
    const fakePort = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    env.QUORVEL_API_URL = `http://127.0.0.1:${fakePort}`;
    const made = await fetch(`${env.QUORVEL_API_URL}/fake/conversation/sessions`, { method: "POST", body: JSON.stringify({ title: "Fog pass" }) });
    assert(made.ok, `making a session: ${made.status}`);

    // A returning artist: signed in, with the session open, so each start shows the copy and then the live layout.
    // The driver is used only here: its session ends with the page's process (and then holds the view), so the cases
    // start the app as the artist does and read the window from the screen.
    await startDriver();
    let page = await openApp();
    let field;
    try {
        await waitFor("the sign-in form", () => page.run("return !!document.querySelector('[data-testid=sign-in]');"), WAIT, 100);
        const login = await page.call("auth_login", { email: "a@b.c", password: "pw" });
        assert(login.v && login.v.email === "a@b.c", `sign-in: ${JSON.stringify(login)}`);
        await page.run("location.reload(); return true;");
        await waitFor("the session list", () => page.run("return [...document.querySelectorAll('[data-testid=session-row]')].some((row) => row.textContent.includes('Fog pass'));"), WAIT, 100);
        await page.run("[...document.querySelectorAll('[data-testid=session-row]')].find((row) => row.textContent.includes('Fog pass')).click(); return true;");
        await layoutShown(page);
        // Where the composer's text field is in the window, which comes back at the same size and place.
        field = await page.run("const r = document.querySelector('[data-testid=composer-field]').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];");
    } finally {
        await endApp(page);
    }
    driver.kill("SIGTERM");

    // The app as the artist starts it, its window watched from before the start.
    async function startApp(name) {
        const watch = watchLooks(name);
        const child = spawn(app, [], { env: { ...env, LANG: "en_US.UTF-8" }, stdio: ["ignore", "ignore", "ignore"] });
        return { watch, pid: child.pid, started: Date.now(), child };
    }
    async function stopApp(run) {
        await run.watch.stop();
        if (alive(run.pid)) await endProcess(run.pid, "the app", WAIT);
    }
    // The composer's inside on the screen, less its border and focus ring.
    const composerArea = () => {
        const window = mainWindowGeometry();
        const inset = 6;
        return { x: Math.round(window.x + field[0] + inset), y: Math.round(window.y + field[1] + inset), width: Math.round(field[2] - 2 * inset), height: Math.round(field[3] - 2 * inset) };
    };
    const windowArea = () => {
        const window = mainWindowGeometry();
        return { x: window.x, y: window.y, width: window.width, height: window.height };
    };
    // The returning start's two looks have come (the copy, then the live layout) and the window is still.
    async function settled(run) {
        await waitFor("the live layout's look", () => run.watch.looks().length >= 2, WAIT, 50);
        await run.watch.quiet(2000);
    }
    // Types the draft into the composer as the artist does, and waits until the window has taken every key in.
    async function typeDraft(run) {
        const area = composerArea();
        spawnSync("xdotool", ["mousemove", String(area.x + 20), String(area.y + area.height / 2), "click", "1"], { env });
        const looks = run.watch.looks().length;
        spawnSync("xdotool", ["type", "--delay", "30", DRAFT], { env });
        await waitFor("the draft on the screen", () => run.watch.looks().length > looks, WAIT, 50);
        // A key changes too few pixels to be a look of its own: the composer is grabbed until it stays the same.
        let last = null;
        let grabs = 0;
        let still = 0;
        await waitFor("every key in the composer", () => {
            const file = screenshot(env, outputDir, `web-process-${run.watch.name}-typing-${grabs++ % 2}.png`);
            // The blinking caret changes a few pixels; a key adds a letter of many more.
            still = last && differingPixels(last, file, composerArea()) < 30 ? still + 1 : 0;
            last = file;
            return still >= 3;
        }, WAIT, 700);
    }
    // Waits until the window shows, in `area`, what `expected` showed in `expectedArea` (the page loaded again may
    // show its copy for seconds on a busy machine); answers the differing pixels of the last grab.
    async function waitForPicture(name, expected, expectedArea, area, limit) {
        let differing = Infinity;
        let file;
        try {
            await waitFor(name, () => {
                file = screenshot(env, outputDir, `web-process-${name}.png`);
                differing = differingPixels(expected, file, expectedArea, area());
                return differing < limit;
            }, WAIT, 500);
        } catch {
            // The last grab's count says how far off it was.
        }
        return differing;
    }

    // The live layout as a start without an end shows it.
    let reference;
    let referenceArea;
    {
        const run = await startApp("reference");
        try {
            await settled(run);
            reference = screenshot(env, outputDir, "web-process-reference.png");
            referenceArea = windowArea();
        } finally {
            await stopApp(run);
        }
    }
    const showsTheLayout = (name) => waitForPicture(name, reference, referenceArea, windowArea, 300);

    await checks.check("killed 2.5 s into a returning start, the page loads again and the window shows the live layout", async () => {
        const before = reloads("main");
        const run = await startApp("start");
        let looks = [];
        try {
            const web = await startedWebProcess(run.pid);
            await waitFor("2.5 s since the start", () => Date.now() - run.started >= 2500, WAIT, 10);
            kill(web);
            console.log(`  killed at ${Date.now() - run.started} ms`);
            await waitFor("the page loaded again", () => reloads("main") === before + 1, WAIT, 50);
            const differing = await showsTheLayout("start-after");
            console.log(`  the window differs from the live layout in ${differing} pixels`);
            assert(differing < 300, `the window differs from the live layout in ${differing} pixels (web-process-start-after.png)`);
            assert(alive(run.pid), "the app ended");
        } finally {
            looks = run.watch.looks();
            await stopApp(run);
        }
        console.log(`  looks at ${describe(looks)}`);
    });

    await checks.check("killed as it starts (before it has reported itself), the app starts again and shows its window", async () => {
        // The kill races the process's report of itself, which it sends at the end of its own start-up. A kill that
        // lands after the report is met as any later end (the page loads again), which must show the live layout
        // too; the start is then tried again, until a kill lands before the report.
        const ATTEMPTS = 4;
        let restarted = false;
        for (let attempt = 1; attempt <= ATTEMPTS && !restarted; attempt++) {
            const restartsBefore = logLines("A web process ended before it had started").length;
            const reloadsBefore = reloads("main");
            const run = await startApp(`at-launch-${attempt}`);
            try {
                const web = firstWebProcess(run.pid, WAIT);
                const loaded = hasStarted(web);
                kill(web);
                console.log(`  attempt ${attempt}: killed ${Date.now() - run.started} ms after the start, ${loaded ? "after" : "before"} it had loaded the app's modules`);
                const outcome = await waitFor("the app started again, or the page loaded again", () => {
                    if (logLines("A web process ended before it had started").length > restartsBefore) return "started again";
                    return reloads("main") > reloadsBefore ? "loaded again" : false;
                }, WAIT, 50);
                restarted = outcome === "started again";
                console.log(`  attempt ${attempt}: the app ${restarted ? "started again" : "had the report already: the page loaded again"}`);
                const differing = await showsTheLayout(`at-launch-${attempt}-after`);
                console.log(`  the window differs from the live layout in ${differing} pixels`);
                assert(differing < 300, `the window differs from the live layout in ${differing} pixels (web-process-at-launch-${attempt}-after.png)`);
                assert(alive(run.pid), "the app ended");
            } finally {
                await stopApp(run);
            }
        }
        assert(restarted, `none of ${ATTEMPTS} kills landed before the web process had reported itself`);
    });

    await checks.check("the draft comes back after the page's process ended, and the quick pane's page is loaded again", async () => {
        const run = await startApp("draft");
        try {
            await settled(run);
            await typeDraft(run);
            const before = screenshot(env, outputDir, "web-process-draft-before.png");
            const reloadsBefore = reloads("main");
            const quickBefore = reloads("quick-pane");
            const web = await startedWebProcess(run.pid);
            kill(web);
            await waitFor("the main page loaded again", () => reloads("main") === reloadsBefore + 1, WAIT, 50);
            await waitFor("the quick pane's page loaded again", () => reloads("quick-pane") === quickBefore + 1, WAIT, 50);
            const area = composerArea();
            const differing = await waitForPicture("draft-after", before, area, composerArea, 150);
            console.log(`  the composer differs in ${differing} pixels from the one with the draft`);
            assert(differing < 150, `the composer differs in ${differing} pixels from the one with the draft (web-process-draft-*.png)`);
            assert(alive(run.pid), "the app ended");
        } finally {
            await stopApp(run);
        }
    });

    await checks.check("a page whose process ends right after each load gets a message, not a loop; Load Again brings it back", async () => {
        const run = await startApp("message");
        try {
            await settled(run);
            await typeDraft(run);
            const before = screenshot(env, outputDir, "web-process-message-before.png");
            const reloadsBefore = reloads("main");
            const toldBefore = logLines("The page of window 'main' lost its web process again").length;
            const askedBefore = logLines("Loading the pages again, as the artist asked").length;
            const told = () => logLines("The page of window 'main' lost its web process again").length > toldBefore;
            // Every web process is ended as soon as it has started, as a page that takes its process down as it
            // loads would, until the message comes; a loop would go on ending them.
            const ended = [];
            while (!told()) {
                assert(ended.length < 8, `${ended.length} web processes ended and no message`);
                const next = await waitFor("a started web process, or the message", () =>
                    told() || webProcessesNow(run.pid).find((pid) => !ended.includes(pid) && hasStarted(pid)), WAIT, 20);
                if (next === true) break;
                kill(next);
                ended.push(next);
            }
            // The app's shown window other than the main one.
            const main = mainWindowGeometry().id;
            const dialog = await waitFor("the message's window", () =>
                spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(run.pid)], { env, encoding: "utf8" }).stdout.trim().split("\n")
                    .find((id) => id && id !== main && spawnSync("xdotool", ["getwindowname", id], { env, encoding: "utf8" }).stdout.trim() !== "Quorvel"), WAIT, 100);
            await sleep(500);
            screenshot(env, outputDir, "web-process-message.png");
            assert(reloads("main") === reloadsBefore + 1, `the main page was loaded again ${reloads("main") - reloadsBefore} times`);
            console.log(`  ${ended.length} web processes ended before the message`);
            const startedBefore = logLines(PAGE_STARTED).length;
            spawnSync("xdotool", ["windowactivate", "--sync", dialog], { env });
            spawnSync("xdotool", ["key", "Return"], { env });
            await waitFor("the pages loaded as the artist asked", () => logLines("Loading the pages again, as the artist asked").length === askedBefore + 1, WAIT, 50);
            // The draft can only be in the live composer: first the page's start-up, then its picture.
            await waitFor("the start-up of the page loaded again", () => logLines(PAGE_STARTED).length > startedBefore, PAGE_START_WAIT, 100);
            const area = composerArea();
            const differing = await waitForPicture("message-after", before, area, composerArea, 150);
            console.log(`  after Load Again the composer differs in ${differing} pixels from the one with the draft`);
            assert(differing < 150, `the composer differs in ${differing} pixels from the one with the draft`);
            assert(alive(run.pid), "the app ended");
        } finally {
            await stopApp(run);
        }
    });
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
