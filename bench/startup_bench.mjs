// Start-up benchmark: the application against a bare web view program that loads the same embedded page, in the
// same run, alternating. Two cases:
//
// - new artist: a fresh profile, an empty keyring; the app's first screen is the sign-in form;
// - returning artist (when the fake web API and quorvel-invoke are given): a profile signed in through the fake
//   web API, kept from run to run as an artist's would be (its first start, the first after the sign-in, is not
//   counted); the first screen is the three-panel layout with the session list drawn.
//
// The two programs take turns going first in each pair, and a start waits until the previous one's processes
// have all ended. For each start it takes, from exec: the first finished load of the main page (both programs), the first screen
// painted (the app: the page's "quorvel-first-screen" mark, reported by the app on standard error when
// QUORVEL_REPORT_FIRST_LOAD is set), the phases on the way (below), and one second after the first screen (the
// bare view: after its first load) the RSS and PSS of the process tree from /proc/<pid>/smaps_rollup, and the CPU
// time the program's and its web process's main threads had used by the first screen (the bare view: its first
// load). Medians
// are printed, and written as JSON when an output file is given.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- node bench/startup_bench.mjs \
//       <quorvel> <quorvel_minimal_webview> [runs] [<quorvel-fake-api> <quorvel-invoke>] [--json <file>] [--busy N]
//
// With --compare, the second program is another build of the app instead of the bare web view.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

const args = process.argv.slice(2);
const jsonAt = args.indexOf("--json");
const jsonFile = jsonAt >= 0 ? args.splice(jsonAt, 2)[1] : null;
// --compare: the second program is another build of the app, started to its first screen like the first, to
// weigh a change against the build without it (docs/benchmarks.md).
const compareAt = args.indexOf("--compare");
const compare = compareAt >= 0 && args.splice(compareAt, 1).length === 1;
// --busy N: N busy loops run beside every start (the machine's other work, made repeatable).
const busyAt = args.indexOf("--busy");
const busyLoops = busyAt >= 0 ? Number(args.splice(busyAt, 2)[1]) : 0;
const busy = Array.from({ length: busyLoops }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore" }));
process.on("exit", () => busy.forEach((loop) => loop.kill("SIGKILL")));
const [app, bare, runsText, fakeApi, invoke] = args;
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

// The phases of a start, in ms from exec, from the app's "first-screen" report (page clock) and its native lines.
// A mark the page had made by its live first screen, in ms from exec.
function liveMark(live, name, execEpoch) {
    const at = live?.marks?.[name];
    return at === undefined ? null : live.origin + at - execEpoch;
}

function phases(report, execEpoch, native, live) {
    const at = (pageMs) => (pageMs === null || pageMs === undefined ? null : report.origin + pageMs - execEpoch);
    const mark = (name) => at(report.marks[name]);
    return {
        "window mapped": native.mapped,
        "page committed (web process up, first bytes)": native.committed,
        "navigation start (page clock zero)": at(0),
        "HTML received": at(report.navigation.responseEnd),
        "HTML parsed": at(report.navigation.domInteractive),
        "main script received (its load finished)": native.mainScript,
        "layout's chunk received (its load finished)": native.layoutChunk,
        "DOMContentLoaded done": at(report.navigation.domContentLoadedEventEnd),
        "load event done (page clock)": at(report.navigation.loadEventEnd),
        "scripts evaluated": mark("quorvel-scripts-evaluated"),
        "first render": mark("quorvel-first-render"),
        "auth_restore asked": mark("quorvel-asked:quorvel-restore"),
        "auth_restore answered": mark("quorvel-answer:quorvel-restore"),
        "session list answered": mark("quorvel-answer:quorvel/sessions"),
        // WebKit's "load finished", as the UI process is told: it comes before the page's own first paint and before
        // its module scripts have run (the page's load event is the line "load event done" above).
        "first load (WebKit's load finished)": native.loaded,
        "first contentful paint": at(report.paints["first-contentful-paint"]),
        "first screen in an animation frame": mark("quorvel-first-screen-drawn"),
        // The first screen takes the first click from its paint: the page's sign-in form and its copy of a returning
        // artist's layout hold what is done in them until the main script's own screen takes it.
        "first screen painted (takes the first click)": mark("quorvel-first-screen"),
        "the live layout's render begun (over the copy)": liveMark(live, "quorvel-live-render-begun", execEpoch),
        "the live layout's render done": liveMark(live, "quorvel-live-render-done", execEpoch),
        "the live layout painted (the script's own controls)": live === null ? null : live.origin + live.live - execEpoch,
    };
}

// The first screen painted, on the page's own clock as the bare view's first paint is: the page's mark, taken in the
// task after the frame that drew the screen. Its report reaches this program only once the page's thread has run the
// observer's task and the UI process has passed the message on, which a busy page thread put 100 ms and more later.
function screenPainted(report, execEpoch) {
    const mark = report.marks?.["quorvel-first-screen"];
    return mark === undefined || mark === null ? null : report.origin + mark - execEpoch;
}

async function measure(binary, env, { waitForScreen, keep }) {
    const execEpoch = Date.now();
    const start = process.hrtime.bigint();
    const child = spawn(binary, [], { env, stdio: ["ignore", "ignore", "pipe"] });
    const sinceExec = () => Number(process.hrtime.bigint() - start) / 1e6;
    const native = { mapped: null, committed: null, loaded: null, mainScript: null, layoutChunk: null };
    let loadedMs = null;
    let screen = null;
    let live = null;
    let cpu = null;
    const reached = await new Promise((resolve, reject) => {
        let text = "";
        const timer = setTimeout(() => reject(new Error(`${binary}: no ${waitForScreen ? "first screen" : "page load"} within 30 s`)), 30000);
        child.stderr.on("data", (chunk) => {
            text += chunk;
            let end;
            while ((end = text.indexOf("\n")) >= 0) {
                const line = text.slice(0, end);
                text = text.slice(end + 1);
                const [word, rest] = [line.split(" ", 1)[0], line.slice(line.indexOf(" ") + 1)];
                if (word === "startup-mapped") native.mapped ??= Number(rest) - execEpoch;
                else if (word === "startup-committed") native.committed = Number(rest) - execEpoch;
                else if (word === "startup-loaded") native.loaded = Number(rest) - execEpoch;
                else if (word === "startup-resource" && /\/assets\/main-[^/]*\.js /.test(rest) && native.mainScript === null)
                    native.mainScript = Number(rest.split(" ")[2]) - execEpoch;
                else if (word === "startup-resource" && /\/assets\/signed-in-parts-[^/]*\.js /.test(rest) && native.layoutChunk === null)
                    native.layoutChunk = Number(rest.split(" ")[2]) - execEpoch;
                else if (word === "first-load" && loadedMs === null) loadedMs = sinceExec();
                else if (word === "first-screen") {
                    // The first report is the first screen's; a later one with "live" is the script's own screen.
                    const report = JSON.parse(rest);
                    if ("live" in report) live = report;
                    else if (screen === null) screen = { ms: screenPainted(report, execEpoch) ?? sinceExec(), arrived: sinceExec(), report };
                }
                if (loadedMs !== null && (!waitForScreen || screen !== null)) {
                    cpu ??= mainThreadCpu(tree(child.pid));
                    clearTimeout(timer);
                    resolve();
                }
            }
        });
        child.on("exit", (code) => reject(new Error(`${binary} ended (${code}) before its first screen`)));
    });
    await reached;
    child.removeAllListeners("exit");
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
    await gone(members);
    if (!keep) removeFolder(env.HOME.slice(0, -"/home".length));
    return {
        loadedMs,
        mappedMs: native.mapped,
        screenMs: screen?.ms ?? null,
        screen: screen?.report.screen ?? null,
        phases: screen ? { ...phases(screen.report, execEpoch, native, live), "the first screen's report arrived here": screen.arrived } : null,
        processes: members.length,
        webCpuMs: cpu?.web ?? null,
        programCpuMs: cpu?.program ?? null,
        ...memory,
    };
}

// CPU time the main threads of the program and of its web process have used so far, in ms (scheduler
// statistics, exact to the nanosecond): the work the start did, without the waits that make wall times noisy.
function mainThreadCpu(pids) {
    const used = { program: null, web: null };
    for (const [index, pid] of pids.entries()) {
        try {
            const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
            const ms = Number(readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]) / 1e6;
            if (index === 0) used.program = ms;
            else if (comm.startsWith("WebKitWebProces")) used.web = (used.web ?? 0) + ms;
        } catch {}
    }
    return used;
}

// Waits until every process of the tree has ended, then a little longer: in one comparison, a start that overlapped
// the previous tree's teardown (its memory handed back, its sockets closed) used 20 to 40 ms more CPU.
async function gone(pids) {
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline && pids.some((pid) => existsSync(`/proc/${pid}`) && !zombie(pid))) await sleep(20);
    await sleep(300);
}

function zombie(pid) {
    try {
        const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
        return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) === "Z";
    } catch {
        return true;
    }
}

function removeFolder(root) {
    try {
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (error) {
        console.error(`left ${root}: ${error.message}`);
    }
}

const median = (values) => {
    const list = values.filter((value) => value !== null && value !== undefined && !Number.isNaN(value)).sort((a, b) => a - b);
    return list.length === 0 ? null : list[Math.floor(list.length / 2)];
};

function summarise(list) {
    const summary = {
        loadMs: median(list.map((s) => s.loadedMs)),
        // The window mapped: from then on the artist sees it.
        mappedMs: median(list.map((s) => s.mappedMs)),
        screenMs: median(list.map((s) => s.screenMs)),
        // The returning artist's live layout painted: the script's own controls, after the copy took the first click.
        liveMs: median(list.map((s) => s.phases?.["the live layout painted (the script's own controls)"] ?? null)),
        rssMiB: median(list.map((s) => s.rss)) / 1024,
        pssMiB: median(list.map((s) => s.pss)) / 1024,
        processes: median(list.map((s) => s.processes)),
        webCpuMs: median(list.map((s) => s.webCpuMs)),
        programCpuMs: median(list.map((s) => s.programCpuMs)),
        screens: [...new Set(list.map((s) => s.screen))],
    };
    // The bare view loads the same page, whose own first script marks the sign-in form: its report arrives before its
    // first load in some starts only, so phases are summed over the starts that have them.
    const reported = list.filter((s) => s.phases);
    if (reported.length > 0)
        summary.phases = Object.fromEntries(Object.keys(reported[0].phases).map((name) => [name, median(reported.map((s) => s.phases[name]))]));
    return summary;
}

const ms = (value) => (value === null ? "—" : `${value.toFixed(0)} ms`);

function print(title, summary) {
    const { app: a, bare: b } = summary;
    const cpu = (x) => `program ${ms(x.programCpuMs)}, web process ${ms(x.webCpuMs)}`;
    console.log(`\n${title}: ${runs} starts each, alternating, medians (load average before: ${summary.loadBefore.join(" ")})` +
        (busyLoops ? `, ${busyLoops} busy loops beside` : ""));
    console.log(`  window mapped: bare web view ${ms(b.mappedMs)}, this program ${ms(a.mappedMs)}`);
    if (compare) {
        console.log(`  this build:   first screen (${a.screens.join("/")}) painted ${ms(a.screenMs)}, main-thread CPU by then: ${cpu(a)}`);
        console.log(`  second build: first screen (${b.screens.join("/")}) painted ${ms(b.screenMs)}, main-thread CPU by then: ${cpu(b)}`);
        console.log(`  this build minus the second: first screen ${ms(a.screenMs - b.screenMs)}, ` +
            `web process main-thread CPU ${ms(a.webCpuMs - b.webCpuMs)}`);
        // The two starts of a pair ran back to back: the median of the pairs' differences (with the middle half of
        // them) drifts less with the machine than the difference of the two medians above.
        const paired = (pick) => {
            const list = summary.samples.app.map((x, i) => pick(x) - pick(summary.samples.bare[i])).filter(Number.isFinite).sort((p, q) => p - q);
            const at = (share) => list[Math.min(list.length - 1, Math.floor(list.length * share))];
            return list.length === 0 ? "—" : `${ms(at(0.5))} (middle half ${ms(at(0.25))} to ${ms(at(0.75))}, ${list.length} pairs)`;
        };
        const live = (x) => x.phases?.["the live layout painted (the script's own controls)"] ?? Number.NaN;
        console.log(`  pair by pair, this build minus the second: first screen ${paired((x) => x.screenMs ?? Number.NaN)}; ` +
            `live layout ${paired(live)}`);
        console.log("  phases, ms from exec (medians): this build, the second build");
        for (const [name, value] of Object.entries(a.phases ?? {}))
            console.log(`    ${name.padEnd(40)} ${ms(value).padStart(8)} ${ms(b.phases?.[name] ?? null).padStart(8)}`);
        return;
    }
    console.log(`  bare web view: first load ${ms(b.loadMs)}, RSS ${b.rssMiB.toFixed(1)} MiB, PSS ${b.pssMiB.toFixed(1)} MiB, ${b.processes} processes`);
    console.log(`  quorvel:       first load ${ms(a.loadMs)}, first screen (${a.screens.join("/")}) painted ${ms(a.screenMs)}, ` +
        `RSS ${a.rssMiB.toFixed(1)} MiB, PSS ${a.pssMiB.toFixed(1)} MiB, ${a.processes} processes`);
    console.log(`  ratios to the bare first load: first load ${(a.loadMs / b.loadMs).toFixed(2)}x, first screen ${(a.screenMs / b.loadMs).toFixed(2)}x; ` +
        `PSS ${(a.pssMiB / b.pssMiB).toFixed(2)}x, RSS ${(a.rssMiB / b.rssMiB).toFixed(2)}x`);
    // Two figures for a returning artist: the copy takes the first click; the live layout is the script's own.
    if (a.liveMs !== null)
        console.log(`  first click taken (the page's copy painted) ${ms(a.screenMs)}, ${(a.screenMs / b.loadMs).toFixed(2)}x; ` +
            `the live layout painted ${ms(a.liveMs)}, ${(a.liveMs / b.loadMs).toFixed(2)}x the bare first load`);
    // The bare view's first load, as WebKit reports it, is before its page has painted or run its module scripts;
    // the page's own first paint and load event are read from its report where it sent one.
    const bareFcp = b.phases?.["first contentful paint"] ?? null;
    const bareLoadEvent = b.phases?.["load event done (page clock)"] ?? null;
    const live = a.phases?.["the live layout painted (the script's own controls)"] ?? null;
    if (bareLoadEvent !== null)
        console.log(`  the bare view's own page: first contentful paint ${ms(bareFcp)}, load event done ${ms(bareLoadEvent)}; ` +
            `ratios to that load event: first screen ${(a.screenMs / bareLoadEvent).toFixed(2)}x` +
            (live === null ? "" : `, the live layout ${(live / bareLoadEvent).toFixed(2)}x (to the first load: ${(live / b.loadMs).toFixed(2)}x)`));
    if (bareFcp !== null)
        console.log(`  first screen painted ${(a.screenMs / bareFcp).toFixed(2)}x the bare view's own first paint`);
    console.log(`  main-thread CPU time: bare web view at its first load: ${cpu(b)}; quorvel at its first screen: ${cpu(a)}`);
    console.log("  phases of the app's start, ms from exec (medians):");
    for (const [name, value] of Object.entries(a.phases ?? {})) console.log(`    ${name.padEnd(40)} ${ms(value).padStart(8)}`);
}

const load = () => loadavg().map((n) => Number(n.toFixed(2)));
const results = {};

// New artist: fresh profiles for both programs, the app with an empty keyring on the session bus.
let keyringPid;
{
    const keyring = freshEnv();
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env: keyring.env, input: "\n", encoding: "utf8" });
    const keyringEnv = {};
    for (const line of started.stdout?.split("\n") ?? []) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) keyringEnv[match[1]] = match[2];
    }
    keyringPid = Number(keyringEnv.GNOME_KEYRING_PID) || undefined;
    process.on("exit", () => {
        if (keyringPid) process.kill(keyringPid, "SIGKILL");
        removeFolder(keyring.root);
    });
    Object.assign(process.env, keyringEnv);
}

{
    const loadBefore = load();
    const samples = { app: [], bare: [] };
    for (let i = 0; i < runs; i++) {
        // Each program goes first in every other pair, so neither always starts during the other's teardown.
        const pair = [
            async () => samples.bare.push(await measure(bare, freshEnv().env, { waitForScreen: compare })),
            async () => samples.app.push(await measure(app, freshEnv().env, { waitForScreen: true })),
        ];
        for (const step of i % 2 === 0 ? pair : pair.reverse()) await step();
    }
    results.signIn = { loadBefore, app: summarise(samples.app), bare: summarise(samples.bare), samples };
    print("New artist (sign-in screen)", results.signIn);
    if (jsonFile) writeFileSync(jsonFile, JSON.stringify({ runs, ...results }, null, 2));
}

if (fakeApi && invoke) {
    const { root, env } = freshEnv();
    const sessions = Array.from({ length: 12 }, (_, i) => ({
        id: `s${i}`, title: `Shot ${i + 1}: cliffs and fog`, device_id: null, workspace_id: "w1",
        created_at: new Date(Date.UTC(2026, 11, 14 - i, 10)).toISOString(),
    }));
    const scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify({ answers: { "GET /v1/sessions": [{ body: sessions, repeat: 100000 }] } }));
    const fake = spawn(fakeApi, ["--port", "0", "--scenario", scenario], { env, stdio: ["ignore", "pipe", "inherit"] });
    process.on("exit", () => fake.kill("SIGKILL"));
    const port = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    env.QUORVEL_API_URL = `http://127.0.0.1:${port}`;
    const login = spawnSync(invoke, ["auth_login", JSON.stringify({ email: "a@b.c", password: "pw" })], { env, encoding: "utf8" });
    if (login.status !== 0) throw new Error(`signing in through quorvel-invoke failed: ${login.stdout}${login.stderr}`);

    // A returning artist has opened the window before: the profile's first start, the first after its sign-in,
    // is the one where the window notes that it shows the layout (so the next start fetches the list with the
    // first module). It is timed and printed, not counted.
    const firstStart = await measure(app, env, { waitForScreen: true, keep: true });
    const loadBefore = load();
    const samples = { app: [], bare: [] };
    for (let i = 0; i < runs; i++) {
        // Each program goes first in every other pair, so neither always starts during the other's teardown.
        const pair = [
            async () =>
                samples.bare.push(await measure(bare, compare ? env : freshEnv().env, { waitForScreen: compare, keep: compare })),
            async () => samples.app.push(await measure(app, env, { waitForScreen: true, keep: true })),
        ];
        for (const step of i % 2 === 0 ? pair : pair.reverse()) await step();
    }
    fake.kill("SIGTERM");
    removeFolder(root);
    results.signedIn = { loadBefore, app: summarise(samples.app), bare: summarise(samples.bare), samples, firstStart };
    print("Returning artist (layout with the session list)", results.signedIn);
    console.log(`  not counted: the profile's first start after its sign-in, first screen (${firstStart.screen}) painted ${ms(firstStart.screenMs)}`);
}

const loadAfter = load();
console.log(`\nload average after: ${loadAfter.join(" ")}`);
if (jsonFile) writeFileSync(jsonFile, JSON.stringify({ runs, busyLoops, loadAfter, ...results }, null, 2));
// The busy loops would keep the program waiting on its children: the run ends here.
busy.forEach((loop) => loop.kill("SIGKILL"));
