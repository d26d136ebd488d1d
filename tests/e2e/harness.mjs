// What the end-to-end scripts share: a private profile, the WebDriver protocol, waiting, checks and screenshots.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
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

// A Secret Service on the test's session bus, unlocked with an empty password (one newline on its input). Its
// variables go into `env`; answers its process id, if it gave one.
export function unlockKeyring(env) {
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    if (started.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${started.stderr}`);
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    return Number(env.GNOME_KEYRING_PID) || undefined;
}

// Starts the fake web API program on a free port; answers the process and its address.
export async function startFakeWebApi(binary, env, args = []) {
    const fake = spawn(binary, ["--port", "0", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
        fake.on("error", reject);
    });
    return { process: fake, url: `http://127.0.0.1:${port}` };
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
    const built = join(dirname(app), "resources");
    if (existsSync(built)) {
        for (const name of readdirSync(built)) {
            if (name !== "executor") symlinkSync(join(built, name), join(resources, name));
        }
    }
    symlinkSync(fakeHelper, join(helperFolder, "quorvel-executor"));
    writeFileSync(join(helperFolder, "scenario.json"), JSON.stringify(scenario));
    return copy;
}
