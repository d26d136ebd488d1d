// What the end-to-end scripts share: a private profile, the WebDriver protocol, waiting, checks and screenshots.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import net from "node:net";
import { setTimeout as sleep } from "node:timers/promises";

// A private home and runtime folder, so a run touches no real profile and takes no real single-instance lock.
// A local endpoint keeps the app off the network.
export function privateEnvironment(prefix) {
    const root = mkdtempSync(join(tmpdir(), prefix));
    const env = { ...process.env };
    for (const [name, folder] of [["HOME", "home"], ["XDG_DATA_HOME", "data"], ["XDG_STATE_HOME", "state"],
        ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"], ["XDG_RUNTIME_DIR", "runtime"]]) {
        env[name] = join(root, folder);
        mkdirSync(env[name], { recursive: true, mode: 0o700 });
    }
    env.QUORVEL_API_URL = "http://127.0.0.1:9/";
    const logFile = join(env.XDG_STATE_HOME, "com.quorvel.desktop", "logs", "Quorvel.log");
    const readLog = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
    return { root, env, logFile, readLog };
}

export function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.listen(0, "127.0.0.1", () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
        server.on("error", reject);
    });
}

// A program that prints its first line when it is ready (the fake web API prints its port); answers the child and
// that line. Later lines go to `onLine`.
export function startReporting(program, args, env, onLine = () => {}) {
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "inherit"] });
    return new Promise((resolve, reject) => {
        let text = "";
        let first = null;
        child.stdout.on("data", (chunk) => {
            text += chunk;
            let end;
            while ((end = text.indexOf("\n")) >= 0) {
                const line = text.slice(0, end);
                text = text.slice(end + 1);
                if (first === null) {
                    first = line.trim();
                    resolve({ child, first });
                } else onLine(line);
            }
        });
        child.on("exit", (code) => reject(new Error(`${program} ended (${code})`)));
    });
}

// Commands through the dev CLI in one process; answers the answer lines, or fails with its error output.
export function invokeLines(invokeBinary, env, ...commandsAndArguments) {
    const answer = spawnSync(invokeBinary, commandsAndArguments, { env, encoding: "utf8" });
    if (answer.status !== 0) throw new Error(`quorvel-invoke failed (${answer.status}): ${answer.stderr}`);
    return answer.stdout.trim().split("\n");
}

// One WebDriver request; the answer's value, or an error naming the request.
export async function request(base, method, path, body) {
    const response = await fetch(base + path, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
}

// The page paints its own sign-in form and the script then takes it over with the same form; a driver acting on
// the page's copy may find its element gone mid-action, so a test that drives the form waits for the script's.
export const SIGN_IN_TAKEN_OVER =
    "return document.querySelector('[data-testid=sign-in]') !== null && document.getElementById('first-screen') === null;";

export async function waitFor(what, check, timeoutMs = 60_000, stepMs = 100) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
        try {
            last = await check();
            if (last) return last;
        } catch (error) {
            last = error;
        }
        await sleep(stepMs);
    }
    throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

// SIGTERM, as a desktop session ends a program, then waits until the process is gone.
export async function endProcess(pid, what, timeoutMs = 20000) {
    try {
        process.kill(pid, "SIGTERM");
    } catch {}
    await waitFor(`${what} to end`, () => {
        try {
            process.kill(pid, 0);
            return false;
        } catch {
            return true;
        }
    }, timeoutMs);
}

export function childPids(pid) {
    const out = spawnSync("ps", ["-o", "pid=", "--ppid", String(pid)], { encoding: "utf8" }).stdout;
    return out.split("\n").map((line) => Number(line.trim())).filter((n) => n > 0);
}

// The web processes among `pid`'s descendants (WebKit's sandbox may put one a level further down).
export function webProcesses(pid) {
    const tree = [pid];
    for (let i = 0; i < tree.length; i++) tree.push(...childPids(tree[i]));
    return tree.slice(1).filter((child) => {
        try {
            return readFileSync(`/proc/${child}/cmdline`, "utf8").includes("WebKitWebProcess");
        } catch {
            return false;
        }
    });
}

// A window manager on the test's display, so windows are mapped, stacked and focused as on a desktop.
// On a heavily loaded machine it once did not come up within 30 s: one that ends before it announces itself is
// started again (up to three times), and a failure says how the last one ended and what it printed.
export async function startWindowManager(env) {
    let child;
    let ended = null;
    let printed = "";
    const start = () => {
        ended = null;
        child = spawn("openbox", ["--sm-disable"], { env, stdio: ["ignore", "pipe", "pipe"] });
        child.stdout.on("data", (chunk) => (printed += chunk));
        child.stderr.on("data", (chunk) => (printed += chunk));
        child.once("exit", (code, signal) => (ended = code ?? signal));
    };
    start();
    let restarts = 0;
    try {
        await waitFor("the window manager", () => {
            if (ended !== null && restarts < 3) {
                restarts += 1;
                start();
                return false;
            }
            return spawnSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { env, encoding: "utf8" }).stdout.includes("window id");
        }, 60000);
    } catch (error) {
        throw new Error(`${error.message}; openbox ${ended === null ? "still running" : `ended (${ended})`}, started ${restarts + 1} times, printed: ${printed.trim() || "nothing"}`);
    }
    return child;
}

export function xdotool(env, ...args) {
    const result = spawnSync("xdotool", args, { env, encoding: "utf8" });
    if (result.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${result.stderr}`);
    return result.stdout.trim();
}

// The whole virtual screen as a PNG in the output folder.
export function screenshot(env, outputDir, name) {
    const file = join(outputDir, name);
    rmSync(file, { force: true });
    const shot = spawnSync("import", ["-window", "root", file], { env });
    if (shot.status !== 0 || !existsSync(file)) throw new Error(`import failed: ${shot.stderr}`);
    return file;
}

// WebKitWebDriver on a free port, starting the app with `env` and the given system language.
export async function startWebDriver(driverBinary, env, locale = "en_US.UTF-8") {
    const port = await freePort();
    const driver = spawn(driverBinary, [`--port=${port}`], {
        env: { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "" },
        stdio: ["ignore", "inherit", "inherit"],
    });
    const base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    return { driver, base };
}

// One app session through the driver, with the helpers that act on its page. `shotFile(name)` takes a screenshot.
// `args` are the program's arguments (a wrapper program gets the app first).
export async function openDriverSession(base, app, driverPid, shotFile, args = ["--automation"]) {
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args } } },
    });
    const s = `/session/${session.sessionId}`;
    const pid = childPids(driverPid)[0];
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const find = async (selector) => {
        const found = await request(base, "POST", `${s}/element`, { using: "css selector", value: selector });
        return Object.values(found)[0];
    };
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const click = async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {});
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);
    // The window paints a moment after the page has changed: fonts, then a frame, then the compositor.
    const shot = async (name) => {
        await runAsync("const done = arguments[arguments.length - 1];" +
            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
        await sleep(700);
        return shotFile(name);
    };
    const end = async () => {
        await endProcess(pid, "the app");
        await request(base, "DELETE", s).catch(() => {});
    };
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 30000, 50);
    return { session, s, pid, run, runAsync, find, type, click, present, shot, end };
}

// Named cases that print "ok" or "FAIL" and are counted for the exit code.
export class Checks {
    results = [];

    async check(name, body) {
        try {
            await body();
            this.results.push([name, true]);
            console.log(`ok   ${name}`);
        } catch (error) {
            this.results.push([name, false]);
            console.log(`FAIL ${name}: ${error.message}`);
        }
    }

    get failed() {
        return this.results.filter(([, ok]) => !ok).length;
    }
}

export function assert(condition, message) {
    if (!condition) throw new Error(message);
}

// Removes a run's private folder. The web processes may still be writing their caches for a moment after
// the app has gone; a folder that can't be removed is reported, not counted as a failed case.
export function removeTree(folder) {
    try {
        rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
        console.log(`note: ${folder} not removed: ${error.message}`);
    }
}

// A Secret Service on the test's session bus, unlocked with an empty password; its variables go into `env`.
// Answers the daemon's process id, for the caller to end.
export function startKeyring(env) {
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    if (started.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${started.stderr}`);
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    return Number(env.GNOME_KEYRING_PID) || undefined;
}

// Sends SIGKILL to each process still there.
export function stopProcesses(pids) {
    for (const pid of pids) {
        if (!pid) continue;
        try {
            process.kill(pid, "SIGKILL");
        } catch {}
    }
}

// The fake web API as a program on a free port, pointed to by `env.QUORVEL_API_URL`, with its loopback controls:
// answers set while it runs (see fakes/fake_standing_answers.hpp) and the helper's service side.
export async function startFakeApi(binary, env, args = []) {
    const child = spawn(binary, ["--port", "0", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        let text = "";
        child.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        child.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    const url = `http://127.0.0.1:${port}`;
    env.QUORVEL_API_URL = url;
    const control = async (method, path, body) => {
        const response = await fetch(url + path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
        if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
        return response.json();
    };
    return {
        child,
        url,
        setAnswers: (scenario) => control("POST", "/fake/answers", scenario),
        // "connections", "started" or "results".
        executor: (what) => control("GET", `/fake/executor/${what}`),
        enqueue: (operation, deviceId = "") => control("POST", "/fake/executor/operations", { operation, device_id: deviceId }),
        stop: () => child.kill("SIGTERM"),
    };
}

// Runs commands in one quorvel-invoke process on the run's profile; answers their results, parsed. A command
// that is refused fails the call with its answer.
export function invokeCommands(binary, env, commands) {
    const args = commands.flatMap(([name, body]) => [name, JSON.stringify(body)]);
    const answer = spawnSync(binary, args, { env, encoding: "utf8" });
    if (answer.status !== 0) throw new Error(`quorvel-invoke ${commands.map(([name]) => name).join(" ")} failed (${answer.status}): ${answer.stdout}${answer.stderr}`);
    const lines = answer.stdout.trim().split("\n");
    if (lines.length !== commands.length) throw new Error(`quorvel-invoke answered ${lines.length} lines: ${answer.stdout}`);
    return lines.map((line) => JSON.parse(line));
}

// Starts WebKitWebDriver and the app in automation mode with `env`; answers the page's helpers. `close` ends the
// WebDriver session, the app and the driver.
export async function openAppSession(driverBinary, app, env, outputDir, locale = "en_US.UTF-8") {
    const driverPort = await freePort();
    const driver = spawn(driverBinary, [`--port=${driverPort}`], { env: { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    const base = `http://127.0.0.1:${driverPort}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const appPid = childPids(driver.pid)[0];
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const find = async (selector) => Object.values(await request(base, "POST", `${s}/element`, { using: "css selector", value: selector }))[0];
    const page = {
        pid: appPid,
        run,
        runAsync,
        present: (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]),
        count: (selector) => run("return document.querySelectorAll(arguments[0]).length;", [selector]),
        text: (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';", [selector]),
        attribute: (selector, name) => run("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;", [selector, name]),
        type: async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text }),
        click: async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {}),
        // Clicks the first element matching `selector` whose text is `text`.
        clickText: async (selector, text) => {
            const found = await request(base, "POST", `${s}/elements`, { using: "css selector", value: selector });
            for (const element of found) {
                const id = Object.values(element)[0];
                if ((await request(base, "GET", `${s}/element/${id}/text`)).trim() === text) return request(base, "POST", `${s}/element/${id}/click`, {});
            }
            throw new Error(`no ${selector} reads ${JSON.stringify(text)}`);
        },
        // The window paints a moment after the page has changed: fonts, then a frame, then the compositor.
        shot: async (name) => {
            await runAsync("const done = arguments[arguments.length - 1];" +
                "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
            await sleep(700);
            return screenshot(env, outputDir, name);
        },
        close: async () => {
            await request(base, "DELETE", s).catch(() => {});
            driver.kill("SIGTERM");
            stopProcesses([appPid]);
        },
    };
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 30000, 50);
    return page;
}

// A copy of the app in `folder` with its own "resources" beside it, as an installation has: the app finds its
// bundled programs there. `programs` maps a path under resources ("executor/quorvel-executor") to the file to link;
// the build's "legal" folder is copied along. Answers the copied app's path.
export function installApp(app, folder, programs) {
    mkdirSync(join(folder, "resources"), { recursive: true });
    const copy = join(folder, basename(app));
    copyFileSync(app, copy);
    const legal = join(dirname(app), "resources", "legal");
    if (existsSync(legal)) cpSync(legal, join(folder, "resources", "legal"), { recursive: true });
    for (const [where, file] of Object.entries(programs)) {
        mkdirSync(dirname(join(folder, "resources", where)), { recursive: true });
        symlinkSync(resolve(file), join(folder, "resources", where));
    }
    return copy;
}

// A driver session's page: scripts, elements by CSS selector, and a screenshot once the window has painted.
export function driverPage(base, sessionId, { env, outputDir }) {
    const s = `/session/${sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const find = async (selector) => {
        const found = await request(base, "POST", `${s}/element`, { using: "css selector", value: selector });
        return Object.values(found)[0];
    };
    const click = async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {});
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);
    const text = (selector) => run("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", [selector]);
    // The window paints a moment after the page has changed: fonts, then a frame, then the compositor.
    const shot = async (name) => {
        await runAsync("const done = arguments[arguments.length - 1];" +
            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
        await sleep(700);
        return screenshot(env, outputDir, name);
    };
    return { s, run, runAsync, find, click, type, present, text, shot };
}
// A copy of the application whose helper program is the fake helper, playing `scenario` (see the fake helper's
// notes). A copy, because the application finds its resources beside its own executable, links resolved; the
// other resources are linked from the build. Answers the copy's path.
export function appWithFakeHelper(app, fakeHelper, folder, scenario) {
    const copy = join(folder, "quorvel");
    const resources = join(folder, "resources");
    const helperFolder = join(resources, "executor");
    mkdirSync(helperFolder, { recursive: true });
    copyFileSync(app, copy);
    chmodSync(copy, 0o755);
    // Links hold absolute paths: a relative one would be read from the copy's folder, not from here.
    const built = resolve(dirname(app), "resources");
    if (existsSync(built)) {
        for (const name of readdirSync(built)) {
            if (name !== "executor") symlinkSync(join(built, name), join(resources, name));
        }
    }
    symlinkSync(resolve(fakeHelper), join(helperFolder, "quorvel-executor"));
    writeFileSync(join(helperFolder, "scenario.json"), JSON.stringify(scenario));
    return copy;
}
