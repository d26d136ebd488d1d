// What the real window shows while a returning artist's start runs, grabbed from the X screen: every grab of the
// window's area (a few milliseconds apart) that differs from the current look in more than a few pixels starts a new
// look (window_looks). A returning start shows at most two looks, in English, French and Arabic: the page's copy of
// the layout, then the live layout with its values. A first start shows its window once, where it stays. A window
// whose page has no first screen within the limit is shown with the page's start colour, never black, and the next
// start is mapped at once with the picture of the copy that page drew.
//
//   node looks_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <window_looks> [--busy N]
//
// --busy N runs N busy loops for the whole run (the figures in docs/benchmarks.md come from 0 and 8). Run under a
// display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL" and the looks it saw; the
// exit code is the number of failed cases. Each look's first grab is kept as looks-<language>-<n>.png.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { assert, Checks, childPids, endProcess, freePort, privateEnvironment, removeTree, request, startWindowManager, waitFor, webProcesses, xdotool } from "./harness.mjs";

const args = process.argv.slice(2);
const busyAt = args.indexOf("--busy");
const busyLoops = busyAt >= 0 ? Number(args.splice(busyAt, 2)[1]) : 0;
const [app, driverBinary, outputDir, fakeApi, windowLooks] = args;
if (!app || !driverBinary || !outputDir || !fakeApi || !windowLooks) {
    console.error("usage: looks_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <window_looks> [--busy N]");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-looks-e2e-");
const checks = new Checks();
const WAIT = Number(process.env.LOOKS_WAIT_MS ?? 60000); // the machine may be busy with other builds
const LOCALES = { en: "en_US.UTF-8", fr: "fr_FR.UTF-8", ar: "ar_EG.UTF-8" };

let windowManager;
let keyringPid;
let fake;
let driver;
let base;
const busy = [];

// The app's environment: the driver starts it with its own.
let appEnv = env;

async function startDriver(locale, extraEnv = {}) {
    if (driver) {
        driver.kill("SIGTERM");
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    }
    const port = await freePort();
    appEnv = { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "", ...extraEnv };
    driver = spawn(driverBinary, [`--port=${port}`], { env: appEnv, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
}

// The app started by the driver; its page's scripts and the app's process id.
async function openApp() {
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, scriptArgs = []) => request(base, "POST", `${s}/execute/sync`, { script, args: scriptArgs });
    const runAsync = (script, scriptArgs = []) => request(base, "POST", `${s}/execute/async`, { script, args: scriptArgs });
    const call = (command, commandArgs = {}) => runAsync(
        "const done = arguments[arguments.length - 1];" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }));", [command, commandArgs]);
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), WAIT, 50);
    return { s, run, call, pid: childPids(driver.pid)[0] };
}

// Ends the app as a logout does (SIGTERM), then the driver's session.
async function endApp(page) {
    await endProcess(page.pid, "the app", WAIT);
    await request(base, "DELETE", page.s).catch(() => {});
}

// The live layout settled (its panes replaced the copy's) and its copy kept in the window's language.
async function layoutSettled(page, language) {
    await waitFor("the live layout's panes", () => page.run(
        "return performance.getEntriesByName('quorvel-layout-settled').length > 0 && !!document.querySelector('[data-testid=session-view]');"), WAIT, 100);
    await waitFor(`the layout's copy in ${language}`, () => page.run(
        "const kept = localStorage.getItem('quorvel.layoutSnapshot'); return !!kept && JSON.parse(kept).language === arguments[0];", [language]), WAIT, 100);
}

// Watches the main window's looks from before the app starts.
function watchLooks(folder) {
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder, { recursive: true });
    const watcher = spawn(windowLooks, ["Quorvel", "120", folder], { env, stdio: ["pipe", "pipe", "inherit"] });
    let printed = "";
    watcher.stdout.on("data", (chunk) => (printed += chunk));
    const ended = new Promise((resolve) => watcher.once("exit", resolve));
    const lines = (word) => printed.split("\n").filter((line) => line.startsWith(`${word} `)).map((line) => line.split(" ").slice(1).map(Number));
    return {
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
        },
    };
}

const describe = (looks) => looks.map(([ms, changed]) => `${ms} ms (${changed} px)`).join(", ");

// The colour most of a kept look's pixels have, [r, g, b] (window_looks keeps each look as a binary PPM).
function mostCommonColour(file) {
    const bytes = readFileSync(file);
    const header = /^P6\n(\d+) (\d+)\n255\n/.exec(bytes.subarray(0, 64).toString("latin1"));
    assert(header, `${file} is not a kept look`);
    const counts = new Map();
    for (let at = header[0].length; at + 2 < bytes.length; at += 3) {
        const key = (bytes[at] << 16) | (bytes[at + 1] << 8) | bytes[at + 2];
        counts.set(key, (counts.get(key) ?? 0) + 1);
    }
    const [key] = [...counts].reduce((most, entry) => (entry[1] > most[1] ? entry : most));
    return [key >> 16, (key >> 8) & 255, key & 255];
}
// The page's background before it draws, light and dark (shell_app.cpp); black is every channel at most 8.
const START_COLOURS = [[251, 250, 247], [16, 16, 18]];
const near = (colour, other) => colour.every((value, i) => Math.abs(value - other[i]) <= 8);
const isBlack = (colour) => colour.every((value) => value <= 8);

try {
    for (let i = 0; i < busyLoops; i++) busy.push(spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
    windowManager = await startWindowManager(env);
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    keyringPid = Number(env.GNOME_KEYRING_PID) || undefined;
    // A registered computer "vm" that is offline, and two sessions: one on that computer, one on none.
    const scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify({
        answers: { "GET /v1/devices": [{ body: [{ id: "dev-vm", name: "vm", created_at: "2026-12-01T10:00:00Z", workspace_id: null }], repeat: 100000 }] },
    }));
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
    // Made three hours ago: a row's "now" turning into "1 min" between two starts is a true change of its value, which
    // the live list draws over the copy's; an hour-old label stays the same for the whole run.
    const madeAt = new Date(Date.now() - 3 * 3600_000).toISOString().replace(/\.\d+Z$/, "Z");
    for (const body of [{ title: "Fog pass", created_at: madeAt }, { title: "Hero shot lighting", device_id: "dev-vm", created_at: madeAt }]) {
        const made = await fetch(`${env.QUORVEL_API_URL}/fake/conversation/sessions`, { method: "POST", body: JSON.stringify(body) });
        assert(made.ok, `making a session: ${made.status}`);
    }

    await startDriver(LOCALES.en);
    const firstFolder = join(outputDir, "looks-first-start");
    const first = watchLooks(firstFolder);
    let page = await openApp();
    await checks.check("a first start shows its window once, where it stays", async () => {
        await waitFor("the sign-in form", () => page.run("return !!document.querySelector('[data-testid=sign-in]');"), WAIT, 100);
        await first.quiet(1000);
        await first.stop();
        const places = first.places();
        console.log(`  placed (ms x y width height): ${places.map((p) => p.join(" ")).join("; ")}`);
        assert(places.length === 1, `the window was shown at ${places.length} places`);
    });
    const login = await page.call("auth_login", { email: "a@b.c", password: "pw" });
    assert(login.v && login.v.email === "a@b.c", `sign-in: ${JSON.stringify(login)}`);
    await endApp(page);
    // The artist opens the session on the computer "vm"; the window keeps it open from start to start.
    page = await openApp();
    try {
        await waitFor("the session list", () => page.run("return [...document.querySelectorAll('[data-testid=session-row]')].some((row) => row.textContent.includes('Hero shot lighting'));"), WAIT, 100);
        await page.run("[...document.querySelectorAll('[data-testid=session-row]')].find((row) => row.textContent.includes('Hero shot lighting')).click(); return true;");
        await waitFor("the open session", () => page.run("return !!document.querySelector('[data-testid=session-view]');"), WAIT, 100);
    } finally {
        await endApp(page);
    }

    // A returning start's looks, from the start before (which keeps the layout's copy) to the settled live layout.
    // `between()` runs between the two starts, `during(watch)` as the watched start begins, `opened(page)` once its page
    // is reached, `after(page, seen)` once it settled, with the looks and the folder they are kept in; a start shows at
    // most `mostLooks` looks. `prepare: false` leaves out the start before: the watched start follows the last one as
    // it left things; `prepare: 2` makes two starts before it, as an artist's repeated starts in one language are.
    async function returningLooks(language, name, { extraEnv = {}, prepare = true, between = () => {}, during = async () => {}, opened = async () => {}, after = async () => {}, mostLooks = 2 } = {}) {
        await startDriver(LOCALES[language], extraEnv);
        for (let start = 0; start < Number(prepare); start++) {
            page = await openApp();
            try {
                await layoutSettled(page, language);
            } finally {
                await endApp(page);
            }
        }
        between();
        const folder = join(outputDir, `looks-${name}`);
        const watch = watchLooks(folder);
        try {
            const opening = openApp();
            await during(watch);
            page = await opening;
            await opened(page);
            await layoutSettled(page, language);
            await watch.quiet(2000);
            await watch.stop();
            const looks = watch.looks();
            for (let n = 1; n <= looks.length; n++) {
                const ppm = join(folder, `look-${n}.ppm`);
                if (existsSync(ppm)) spawnSync("convert", [ppm, join(outputDir, `looks-${name}-${n}.png`)]);
            }
            console.log(`  ${name}: ${looks.length} looks at ${describe(looks)}${busyLoops ? ` (${busyLoops} busy loops)` : ""}`);
            assert(looks.length <= mostLooks, `${looks.length} looks (kept as looks-${name}-<n>.png)`);
            await after(page, { looks, folder });
        } finally {
            await watch.stop();
            await endApp(page);
        }
    }

    // LOOKS_LANGUAGES and LOOKS_CASES pick some of the runs (all by default).
    const cases = (process.env.LOOKS_CASES ?? "second-start,limit,slow-apps,maximized,scale-2,limit-typed").split(",");
    // A start pictures the copy it draws, and is mapped with the picture its start before took of the copy it draws
    // now. The start before the first of the two prepared ones ended before its layout settled (en), or ran in another
    // language (fr, ar): the copy the first one draws is not the one it keeps, and the second draws and pictures the
    // kept one. With one start before, the watched start had no picture and waited for its page: beside a load of 45
    // that took past the 4 s limit, and the start colour came before the copy (three looks, the limit's own case).
    for (const language of (process.env.LOOKS_LANGUAGES ?? "en,fr,ar").split(",").filter(Boolean)) {
        await checks.check(`a returning start in ${language} shows at most two looks: the copy, then the live layout`,
            () => returningLooks(language, language, { prepare: 2, after: async () => {
                const log = readLog();
                const watched = log.slice(log.lastIndexOf("Application starting up"));
                assert(watched.includes("mapped at once with the kept picture of its copy"),
                    "the watched start was not mapped with the picture of its copy");
            } }));
    }
    // A second start hands over to the first and asks for its window while it still waits for its first screen
    // (before the maximized case, whose window state the next start would keep).
    if (cases.includes("second-start")) await checks.check("a second start 300 ms into the first too", () => returningLooks("en", "second-start", {
        during: async () => {
            // Once the app holds the instance lock: a second start before that would be the primary itself.
            const holdsLock = (pid) => readdirSync(`/proc/${pid}/fd`).some((fd) => {
                try {
                    return /instance[.-]lock$/.test(readlinkSync(`/proc/${pid}/fd/${fd}`));
                } catch {
                    return false;
                }
            });
            await waitFor("the app holding the instance lock", () => childPids(driver.pid).some(holdsLock), WAIT, 10);
            await new Promise((resolve) => setTimeout(resolve, 300));
            const second = spawn(app, [], { env: appEnv, stdio: ["ignore", "ignore", "pipe"] });
            let said = "";
            second.stderr.on("data", (chunk) => (said += chunk));
            const code = await new Promise((resolve) => second.once("exit", resolve));
            assert(code === 0, `the second start ended with ${code}: ${said}`);
        },
    }));
    // The app's web process stopped from its start until the window is shown (at the limit); `whileShown(appPid)` runs
    // then, before the page goes on.
    async function stoppedUntilShown(watch, whileShown = () => {}) {
        const appPid = await waitFor("the app's process", () => childPids(driver.pid)[0], WAIT, 5);
        const web = await waitFor("the app's web process", () => webProcesses(appPid)[0], WAIT, 5);
        process.kill(web, "SIGSTOP");
        try {
            await waitFor("the window shown at the limit", () => watch.places().length > 0, WAIT, 20);
            whileShown(appPid);
        } finally {
            process.kill(web, "SIGCONT");
        }
    }
    const pictureFile = join(env.XDG_DATA_HOME, "com.quorvel.desktop", "first-frame-picture");
    const logLines = (words) => readLog().split("\n").filter((line) => line.includes(words)).length;
    const shownAtTheLimit = () => logLines("had no first screen after");
    // The page's first screen after the limit: its web process stopped from its start until the window is shown, and no
    // kept picture of the copy to map the window with early. The window is shown with the page's start colour and
    // never goes black. Its looks are counted, not bounded: the start colour is a look of its own before the copy. The
    // page's copy is pictured all the same once drawn, so the next start is mapped at once with that picture: on a busy
    // machine, where every start could reach the limit, a start without a picture left the next without one too.
    if (cases.includes("limit")) await checks.check("a window shown at the limit shows the start colour, never black, and keeps the copy's picture", async () => {
        const mappedWithThePicture = () => logLines("mapped at once with the kept picture of its copy");
        const before = shownAtTheLimit();
        await returningLooks("en", "limit", {
            mostLooks: Infinity,
            between: () => rmSync(pictureFile, { force: true }),
            during: (watch) => stoppedUntilShown(watch),
            after: async (_, { looks, folder }) => {
                assert(shownAtTheLimit() > before, "the window was shown before the limit: the case tested nothing");
                const colours = looks.map((_, n) => mostCommonColour(join(folder, `look-${n + 1}.ppm`)));
                console.log(`  limit: the looks' most common colours: ${colours.map((colour) => `rgb(${colour.join(", ")})`).join(", ")}`);
                assert(!colours.some(isBlack), "a look was black");
                assert(START_COLOURS.some((start) => near(colours[0], start)), "the first look is not the start colour");
            },
        });
        assert(existsSync(pictureFile), "the start shown at the limit kept no picture of its copy");
        const shownBefore = shownAtTheLimit();
        const mappedBefore = mappedWithThePicture();
        await returningLooks("en", "after-limit", {
            prepare: false,
            after: async () => {
                assert(shownAtTheLimit() === shownBefore, "the start after was shown at the limit too: the case tested nothing");
                assert(mappedWithThePicture() > mappedBefore, "the start after was not mapped at once with the kept picture");
            },
        });
    });
    // This computer's applications listed only after the copy's limit (the helper's listing stopped until the live
    // panes have replaced the copy), as on a loaded machine: the examples come after the live panes. The composer has
    // the focus from the panes' first frame, but its focus ring comes with the examples, not as a change of its own
    // before them. Three looks: the copy, the values that were in at the limit (the computer's card, the composer's
    // line), the examples.
    if (cases.includes("slow-apps")) {
        const stopped = new Set();
        let holding = false;
        const release = () => {
            holding = false;
            for (const pid of stopped) {
                try {
                    process.kill(pid, "SIGCONT");
                } catch {
                    // Ended meanwhile.
                }
            }
        };
        // The app's processes running the helper's listing ("apps" among their arguments), at any depth.
        const listings = (appPid) => {
            const tree = [appPid];
            for (let i = 0; i < tree.length; i++) tree.push(...childPids(tree[i]));
            return tree.slice(1).filter((pid) => {
                try {
                    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes("apps");
                } catch {
                    return false;
                }
            });
        };
        const composer = (shown) => shown.run(
            "const field = document.querySelector('#root [data-testid=composer-field]');" +
            "return { focused: !!field && document.activeElement === field, ring: !!field && getComputedStyle(field.parentElement).outlineStyle !== 'none' };");
        await checks.check("a returning start whose applications are listed after the copy's limit draws the composer's ring with the examples", () => returningLooks("en", "slow-apps", {
            mostLooks: 3,
            during: async () => {
                const appPid = await waitFor("the app's process", () => childPids(driver.pid)[0], WAIT, 5);
                holding = true;
                // Every listing the start asks for is stopped until the panes settled.
                (async () => {
                    while (holding) {
                        for (const pid of listings(appPid)) if (!stopped.has(pid)) {
                            process.kill(pid, "SIGSTOP");
                            stopped.add(pid);
                        }
                        await new Promise((resolve) => setTimeout(resolve, 5));
                    }
                })();
                await waitFor("the helper's listing", () => stopped.size > 0, WAIT, 20);
            },
            opened: async (shown) => {
                try {
                    await waitFor("the live panes", () => shown.run("return performance.getEntriesByName('quorvel-layout-settled').length > 0;"), WAIT, 50);
                    assert(await shown.run("return !!document.querySelector('#root [data-testid=example-pending]');"),
                        "the examples were in when the panes settled: the case tested nothing");
                    await waitFor("the composer's focus", async () => (await composer(shown)).focused, WAIT, 50);
                    assert(!(await composer(shown)).ring, "the composer's ring was drawn before the examples");
                } finally {
                    release();
                }
                await waitFor("the examples", () => shown.run("return !!document.querySelector('#root [data-testid=example]');"), WAIT, 50);
                const now = await composer(shown);
                assert(now.focused && now.ring, `the composer's ring did not come with the examples: ${JSON.stringify(now)}`);
            },
        }).finally(release));
    }
    // The window manager gives a maximized window its size after the map: the picture must be of that size.
    const size = async (shown) => (await shown.call("plugin:window|inner_size", { label: "main" })).v;
    if (cases.includes("maximized")) await checks.check("a window restored maximized too, and unmaximized to its own size", () => returningLooks("en", "maximized", {
        // Left maximized at a size of its own, smaller than the screen's work area.
        between: () => writeFileSync(join(env.XDG_DATA_HOME, "com.quorvel.desktop", ".window-state.json"), JSON.stringify({
            main: { width: 1100, height: 760, x: 90, y: 80, maximized: true, visible: true, decorations: false, fullscreen: false },
        })),
        // The window manager keeps the size the window was mapped at for the unmaximize.
        after: async (shown) => {
            await shown.run("document.querySelector('[data-testid=window-maximize]').click(); return true;");
            await waitFor("the window back at 1100x760", async () => {
                const now = await size(shown);
                return now.width === 1100 && now.height === 760;
            }, 20000, 100).catch(async (error) => assert(false, `${error.message}; the size: ${JSON.stringify(await size(shown))}`));
        },
    }));
    // The page's picture has the device's pixels: drawn as logical ones it showed its top-left quarter magnified (last:
    // the window it keeps fills the test's screen).
    if (cases.includes("scale-2")) await checks.check("at a display scale of 2 too", () => returningLooks("en", "scale-2", { extraEnv: { GDK_SCALE: "2" } }));
    // The copy takes input once the window is shown (typing into its composer): a window shown at the limit that had keys
    // before its copy was pictured keeps no picture, which could hold what was typed (last: the keys stay with the page).
    if (cases.includes("limit-typed")) await checks.check("a window shown at the limit and typed into keeps no picture", async () => {
        const before = shownAtTheLimit();
        await returningLooks("en", "limit-typed", {
            mostLooks: Infinity,
            between: () => rmSync(pictureFile, { force: true }),
            during: (watch) => stoppedUntilShown(watch, (appPid) => {
                const windows = xdotool(env, "search", "--onlyvisible", "--pid", String(appPid)).split("\n").filter(Boolean);
                assert(windows.length > 0, "no window of the app to type into");
                xdotool(env, "windowfocus", "--sync", windows[0]);
                xdotool(env, "type", "typed words");
            }),
        });
        assert(shownAtTheLimit() > before, "the window was shown before the limit: the case tested nothing");
        assert(!existsSync(pictureFile), "a picture was kept of a copy the artist could type into");
    });
} catch (error) {
    console.log(`FAIL setting up: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    for (const loop of busy) loop.kill("SIGKILL");
    driver?.kill("SIGTERM");
    fake?.kill("SIGTERM");
    windowManager?.kill("SIGTERM");
    if (keyringPid) spawnSync("kill", [String(keyringPid)]);
    removeTree(root);
}
process.exit(checks.failed);
