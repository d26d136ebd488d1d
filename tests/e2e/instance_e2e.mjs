// One instance per data folder, whatever happens to the running instance's token or lock file: the real app runs, its
// "instance-token" or "instance-lock" is turned into something else, and a later start must still hand over (exit 0,
// the damage adding less than the hand-over limit, 10 s, to its time) and never run as a second instance. The first
// start finds a folder in the token's place and a link in the lock's. A start on a data folder held by a process that does not answer says so and logs it.
// An app whose data folder is out of inodes (its lock file already there) runs and says later starts cannot reach it.
//
//   node instance_e2e.mjs <quorvel binary> [quorvel-fake-notifications]
//
// With the fake notification service, the held data folder's start must also say why in a desktop notification, and
// so must the app whose data folder is out of inodes.
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, closeSync, copyFileSync, ftruncateSync, lstatSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, symlinkSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { assert, Checks, endProcess, privateEnvironment, removeTree, startReporting, waitFor } from "./harness.mjs";

const [app, fakeNotifications] = process.argv.slice(2);
if (!app) {
    console.error("usage: instance_e2e.mjs <quorvel> [quorvel-fake-notifications]");
    process.exit(2);
}

// What a damage may add to a start: the app's own hand-over limit. At load 40 a FIFO's mending added 5.4 s to a start
// that took 7.9 s undamaged; a start that needs more than the limit fails on its own ("Cannot start").
const HAND_OVER_MS = 10000;
// A start that neither ends nor starts the app is ended after this, as one that waits without end. It is no limit under
// test (the hand-over's own time is, above): at load 45 a sanitizer start took up to 22 s before it even reached the
// hand-over, whose 10 s came on top, and a 30 s guard ended such a start as if it had hung.
const START_GUARD_MS = 120000;
// What a start writes once it runs as the app: a later start that writes it runs as a second instance.
const RUNS_AS_THE_APP = "Application starting up";
const { root, env } = privateEnvironment("quorvel-instance-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const data = join(env.XDG_DATA_HOME, "com.quorvel.desktop");
const token = join(data, "instance-token");
const lock = join(data, "instance-lock");
// What a link in the lock's place points to: never opened, changed or locked.
const outside = join(root, "outside.txt");

const visibleWindows = () => spawnSync("xdotool", ["search", "--onlyvisible", "--class", "quorvel"], { env, encoding: "utf8" })
    .stdout.split("\n").filter(Boolean).length;

const tokenIsRestored = () => {
    const info = lstatSync(token, { throwIfNoEntry: false });
    return info && info.isFile() && (info.mode & 0o777) === 0o600 && info.size < 4096;
};

// A later start. In this (sanitizer) build the start-up before the hand-over alone takes seconds, so the hand-over's
// own time is what a start after the damage takes beyond undamaged ones. It is followed until it ends, or until it
// runs as a second instance (told at once, with what it wrote), or until the guard above.
async function laterStart() {
    const started = Date.now();
    const second = spawn(app, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    second.stderr.on("data", (chunk) => (stderr += chunk));
    const ran = new Promise((resolve) => second.stdout.on("data", (chunk) => {
        stdout += chunk;
        if (stdout.includes(RUNS_AS_THE_APP)) resolve("ran");
    }));
    const ended = new Promise((resolve) => second.once("exit", (code, signal) => resolve({ code, signal })));
    let guard;
    const outcome = await Promise.race([ended, ran, new Promise((resolve) => (guard = setTimeout(resolve, START_GUARD_MS, "guard")))]);
    clearTimeout(guard);
    const took = Date.now() - started;
    if (outcome === "ran" || outcome === "guard") {
        second.kill("SIGKILL");
        await ended;
    }
    assert(outcome !== "ran", `the later start ran as a second instance after ${took} ms: ${stdout.slice(-2000)}`);
    assert(outcome !== "guard", `the later start neither ended nor ran within ${START_GUARD_MS} ms: ${stderr}${stdout.slice(-2000)}`);
    assert(outcome.code === 0, `the later start ended with ${outcome.code ?? outcome.signal} after ${took} ms: ${stderr}`);
    assert(visibleWindows() === 1, `${visibleWindows()} visible windows`);
    assert(tokenIsRestored(), "the token file was not written again");
    return took;
}

// Against the slower of an undamaged start just before and just after, as the machine's load changes.
function handedOverWithin(damaged, before, after) {
    const plain = Math.max(before, after);
    assert(damaged - plain < HAND_OVER_MS, `the hand-over took ${damaged} ms against ${before} and ${after} ms without the damage`);
}

// Puts what `make` makes at `path` in place of the file there. The running instance puts back a missing token or lock
// file within a second, so the new thing is made beside it and renamed over it; a folder cannot be, so it is tried
// again until it is made in the gap.
function replaceWith(path, make) {
    const beside = `${path}.new`;
    rmSync(beside, { recursive: true, force: true });
    make(beside);
    if (!lstatSync(beside).isDirectory()) {
        renameSync(beside, path);
        return;
    }
    rmSync(beside, { recursive: true });
    for (let attempt = 0; attempt < 20; attempt++) {
        rmSync(path, { force: true });
        try {
            make(path);
            return;
        } catch (error) {
            if (error.code !== "EEXIST")
                throw error;
        }
    }
    throw new Error(`${path} could not be replaced`);
}

const makeFifo = (path) => {
    const made = spawnSync("mkfifo", ["-m", "600", path]);
    assert(made.status === 0, "mkfifo failed");
};

// A folder where the token goes and a link where the lock goes, before the first start.
mkdirSync(token, { recursive: true });
writeFileSync(outside, "outside", { mode: 0o644 });
symlinkSync(outside, lock);
const primary = spawn(app, [], { env, stdio: "ignore" });
try {
    await waitFor("the main window", () => visibleWindows() === 1, 60000, 200);

    // The first start replaced the folder with its token; this later start also warms up what every start loads.
    await check("a folder in the token's place before the first start: a later start hands over", async () => { await laterStart(); });
    await check("a link in the lock's place before the first start: the app took the lock file back", () => {
        assert(lstatSync(lock).isFile(), "the lock's place does not hold a file");
        assert(readFileSync(outside, "utf8") === "outside" && (statSync(outside).mode & 0o777) === 0o644,
            "the file the link pointed to changed");
    });

    const cases = [
        ["turned into a symbolic link", () => {
            copyFileSync(token, `${token}.moved`);
            replaceWith(token, (path) => symlinkSync(`${token}.moved`, path));
        }],
        ["turned into a FIFO", () => replaceWith(token, makeFifo)],
        ["turned into a 1 GiB file", () => replaceWith(token, (path) => {
            const fd = openSync(path, "w", 0o600);
            ftruncateSync(fd, 1024 ** 3);
            closeSync(fd);
        })],
        ["turned into a folder", () => replaceWith(token, (path) => mkdirSync(path))],
        ["opened to others (mode 0644)", () => chmodSync(token, 0o644)],
        ["removed", () => rmSync(token)],
        ["overwritten with another instance's token", () => replaceWith(token, (path) => writeFileSync(path,
            `${"ab".repeat(32)}\n${join(env.XDG_RUNTIME_DIR, "com.quorvel.desktop", "instance.sock")}\n`, { mode: 0o600 }))],
    ];
    const lockCases = [
        ["turned into a symbolic link", () => replaceWith(lock, (path) => symlinkSync(outside, path))],
        ["turned into a FIFO", () => replaceWith(lock, makeFifo)],
        ["turned into a folder", () => replaceWith(lock, (path) => mkdirSync(path))],
        ["removed", () => rmSync(lock)],
    ];
    for (const [name, tamper] of [...cases.map(([what, how]) => [`the token file ${what}`, how]),
        ...lockCases.map(([what, how]) => [`the lock file ${what}`, how])]) {
        await check(`${name} while the app runs: a later start hands over`, async () => {
            const before = await laterStart();
            tamper();
            const damaged = await laterStart();
            handedOverWithin(damaged, before, await laterStart());
            assert(primary.exitCode === null, "the running instance ended");
        });
    }
} finally {
    await endProcess(primary.pid, "the app").catch((error) => console.log(`note: ${error.message}`));
    removeTree(root);
}

// Another process holds the data folder's lock and answers nothing: the start ends with the reason on standard error
// and in the log, within the hand-over limit.
const held = privateEnvironment("quorvel-instance-held-e2e-");
try {
    const heldData = join(held.env.XDG_DATA_HOME, "com.quorvel.desktop");
    mkdirSync(heldData, { recursive: true });
    const holder = spawn("flock", ["--exclusive", "--no-fork", join(heldData, "instance-lock"), "sleep", "600"], { stdio: "ignore" });
    const notified = [];
    const notifications = fakeNotifications
        ? (await startReporting(fakeNotifications, [], held.env, (line) => notified.push(JSON.parse(line)))).child
        : null;
    try {
        await waitFor("the lock held", () => spawnSync("flock", ["--nonblock", join(heldData, "instance-lock"), "true"]).status !== 0, 10000, 50);
        await check("a data folder held by a process that does not answer: the start says so and logs it", async () => {
            const start = spawnSync(app, [], { env: held.env, encoding: "utf8", timeout: START_GUARD_MS, killSignal: "SIGKILL" });
            assert(start.status === 1, `the start ended with ${start.status ?? start.signal}: ${start.stderr}`);
            const reason = `Cannot start: another instance is running on the data folder ${heldData}, but`;
            assert(start.stderr.startsWith(reason), start.stderr);
            assert(held.readLog().includes(reason), `the log holds: ${held.readLog()}`);
            // The service took it before the start ended; its report is read once this script's loop runs again.
            if (notifications) {
                const note = await waitFor("the notification", () => notified[0], 30000);
                assert(notified.length === 1, `notified: ${JSON.stringify(notified)}`);
                assert(note.app_name === "Quorvel" && note.summary === "Quorvel cannot start" && note.body.startsWith(reason.replace("Cannot start: ", "")),
                    `notification ${JSON.stringify(note)}`);
            }
        });
    } finally {
        notifications?.kill("SIGTERM");
        holder.kill("SIGKILL");
    }
} finally {
    removeTree(held.root);
}

// A data folder out of inodes while its lock file is already there: the app takes the lock but cannot write its token,
// so no later start can hand over to it. It runs, and says why in the log and, with the fake notification service, in
// a desktop notification (an artist who started it from a launcher reads no log). The small file system is mounted
// in a user namespace of its own; without one the check is passed by with a note.
const full = privateEnvironment("quorvel-instance-full-e2e-");
try {
    if (!fakeNotifications) {
        console.log("note: no fake notification service: the check of a data folder out of inodes is passed by");
    } else if (spawnSync("unshare", ["--map-root-user", "--mount", "true"]).status !== 0) {
        console.log("note: no user namespace here: the check of a data folder out of inodes is passed by");
    } else {
        const notified = [];
        const notifications = (await startReporting(fakeNotifications, [], full.env, (line) => notified.push(JSON.parse(line)))).child;
        // Three inodes: the file system's root, the data folder and its lock file. The app then runs as the runner's
        // own user again (a nested user namespace), as the session bus checks the user a client says it is.
        const script = 'mount -t tmpfs -o size=1m,nr_inodes=3,mode=0700 none "$1" && mkdir "$1/com.quorvel.desktop" '
            + '&& : > "$1/com.quorvel.desktop/instance-lock" && exec unshare --user --map-user="$3" --map-group="$4" "$2"';
        const running = spawn("unshare", ["--map-root-user", "--mount", "sh", "-c", script, "sh", full.env.XDG_DATA_HOME, app,
            String(process.getuid()), String(process.getgid())], { env: full.env, stdio: "ignore" });
        try {
            await check("a data folder out of inodes with its lock file there: the app runs and says later starts cannot reach it", async () => {
                const said = "Single instance: later starts cannot hand over to this one: cannot write";
                await waitFor("the log line", () => full.readLog().includes(said), START_GUARD_MS);
                assert(full.readLog().includes("No space left on device"), `the log holds: ${full.readLog()}`);
                const note = await waitFor("the notification", () => notified[0], START_GUARD_MS);
                assert(note.app_name === "Quorvel" && note.summary === "Quorvel cannot be started again"
                    && note.body.startsWith("Starting Quorvel again will not reach this window until its data folder can be written (cannot write ")
                    && note.body.endsWith("instance-token: No space left on device)."), `notification ${JSON.stringify(note)}`);
                assert(running.exitCode === null, "the app ended");
            });
        } finally {
            await endProcess(running.pid, "the app").catch((error) => console.log(`note: ${error.message}`));
            notifications.kill("SIGTERM");
        }
    }
} finally {
    removeTree(full.root);
}

process.exit(checks.failed);
