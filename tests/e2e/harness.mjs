// What the end-to-end scripts share: a private profile, the WebDriver protocol, waiting, checks and screenshots.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

// A Secret Service on the test's session bus, unlocked with an empty password; its variables go into `env`.
// Answers the daemon's pid.
export function startKeyring(env) {
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    if (started.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${started.stderr}`);
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    return Number(env.GNOME_KEYRING_PID) || undefined;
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

// The fake web API on a free port, with `env.QUORVEL_API_URL` pointing at it.
export async function startFakeApi(fakeApi, env, args = []) {
    const { child, first } = await startReporting(fakeApi, ["--port", "0", ...args], env);
    env.QUORVEL_API_URL = `http://127.0.0.1:${Number(first)}`;
    return child;
}

// Commands through the dev CLI in one process; answers the answer lines, or fails with its error output.
export function invokeCommands(invokeBinary, env, ...commandsAndArguments) {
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

export async function waitFor(what, check, timeoutMs = 15000, stepMs = 100) {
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

export function childPids(pid) {
    const out = spawnSync("ps", ["-o", "pid=", "--ppid", String(pid)], { encoding: "utf8" }).stdout;
    return out.split("\n").map((line) => Number(line.trim())).filter((n) => n > 0);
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
export async function openAppSession(base, app, driverPid, shotFile, args = ["--automation"]) {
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
        try {
            process.kill(pid, "SIGTERM");
        } catch {}
        await waitFor("the app to end", () => {
            try {
                process.kill(pid, 0);
                return false;
            } catch {
                return true;
            }
        }, 20000);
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
