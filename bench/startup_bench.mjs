// Start-up benchmark: the application against a bare web view program that loads the same embedded page,
// in the same run, alternating. Reports, per program, the median time from exec to the first finished page
// load and the total RSS and PSS of its process tree (the program and its web processes) one second after.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node bench/startup_bench.mjs <quorvel> <quorvel_minimal_webview> [runs]

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const [app, bare, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 7);

function freshEnv() {
    const root = mkdtempSync(join(tmpdir(), "quorvel-bench-"));
    const env = { ...process.env, QUORVEL_REPORT_FIRST_LOAD: "1", QUORVEL_API_URL: "http://127.0.0.1:9/" };
    for (const [name, folder] of [["HOME", "home"], ["XDG_DATA_HOME", "data"], ["XDG_STATE_HOME", "state"],
        ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"], ["XDG_RUNTIME_DIR", "runtime"]]) {
        env[name] = join(root, folder);
        mkdirSync(env[name], { recursive: true, mode: 0o700 });
    }
    return { root, env };
}

function tree(pid) {
    const parents = new Map();
    for (const entry of readdirSync("/proc")) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
            const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
            parents.set(Number(entry), ppid);
        } catch {}
    }
    const members = [pid];
    for (let i = 0; i < members.length; i++)
        for (const [child, parent] of parents) if (parent === members[i]) members.push(child);
    return members;
}

function memoryKiB(pids) {
    let rss = 0;
    let pss = 0;
    for (const pid of pids) {
        try {
            const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
            rss += Number(/^Rss:\s+(\d+)/m.exec(text)[1]);
            pss += Number(/^Pss:\s+(\d+)/m.exec(text)[1]);
        } catch {}
    }
    return { rss, pss };
}

async function measure(binary) {
    const { root, env } = freshEnv();
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    const loadedMs = await new Promise((resolve, reject) => {
        let text = "";
        const timer = setTimeout(() => reject(new Error(`${binary}: no page load within 30 s`)), 30000);
        child.stderr.on("data", (chunk) => {
            text += chunk;
            if (text.includes("first-load\n")) {
                clearTimeout(timer);
                resolve(Number(process.hrtime.bigint() - start) / 1e6);
            }
        });
    });
    await sleep(1000);
    const members = tree(child.pid);
    const memory = memoryKiB(members);
    const ended = new Promise((resolve) => child.on("exit", resolve));
    child.kill("SIGTERM");
    await Promise.race([ended, sleep(10000)]);
    child.kill("SIGKILL");
    // Helper processes that outlive the program would go on writing into its folders.
    for (const pid of members.slice(1)) {
        try {
            process.kill(pid, "SIGKILL");
        } catch {}
    }
    try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
        console.error(`left ${root}: ${error.message}`);
    }
    return { loadedMs, processes: members.length, ...memory };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const samples = { app: [], bare: [] };
for (let i = 0; i < runs; i++) {
    samples.bare.push(await measure(bare));
    samples.app.push(await measure(app));
}
const summary = {};
for (const [name, list] of Object.entries(samples))
    summary[name] = {
        loadMs: median(list.map((s) => s.loadedMs)),
        rssMiB: median(list.map((s) => s.rss)) / 1024,
        pssMiB: median(list.map((s) => s.pss)) / 1024,
        processes: median(list.map((s) => s.processes)),
    };
console.log(`runs: ${runs} each, medians`);
for (const [name, s] of Object.entries(summary))
    console.log(`${name.padEnd(5)} first load ${s.loadMs.toFixed(0)} ms, RSS ${s.rssMiB.toFixed(1)} MiB, PSS ${s.pssMiB.toFixed(1)} MiB, ${s.processes} processes`);
console.log(`ratio time ${(summary.app.loadMs / summary.bare.loadMs).toFixed(2)}x, ` +
    `PSS ${(summary.app.pssMiB / summary.bare.pssMiB).toFixed(2)}x, RSS ${(summary.app.rssMiB / summary.bare.rssMiB).toFixed(2)}x`);
