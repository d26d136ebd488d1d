// The app as a native Wayland client, under weston's headless backend (no X server at all): the sign-in page
// loads, a second start hands over to the running instance, `quorvel --quick-pane` opens the quick pane through
// the hand-over, and with the fake desktop portal on the bus the shortcut is bound through it without any
// shortcut failure in the log.
//
//   node wayland_e2e.mjs <quorvel binary> <WebKitWebDriver> <output folder> <quorvel-fake-shortcuts-portal>
//
// Run under a session bus (dbus-run-session). Each case prints "ok" or "FAIL"; the exit code is the number of
// failed cases.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, openAppSession, privateEnvironment, removeTree, startReporting, stopProcesses, waitFor } from "./harness.mjs";

const [app, driverBinary, outputDir, fakePortal] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakePortal) {
    console.error("usage: wayland_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-shortcuts-portal>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-wayland-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
// Wayland only: no X server is reachable, so nothing can fall back to X11 or XWayland.
delete env.DISPLAY;
delete env.XAUTHORITY;
env.GDK_BACKEND = "wayland";
env.WAYLAND_DISPLAY = "quorvel-e2e-wayland";

const weston = spawn("weston", ["--backend=headless-backend.so", `--socket=${env.WAYLAND_DISPLAY}`, "--width=1280",
    "--height=1024", "--idle-time=0", `--log=${join(outputDir, "wayland-weston.log")}`], { env, stdio: "ignore" });
let portal;
let page;
try {
    await waitFor("weston's socket", () => existsSync(join(env.XDG_RUNTIME_DIR, env.WAYLAND_DISPLAY)), 30000);
    const bound = [];
    portal = await startReporting(fakePortal, [], env, (line) => bound.push(line));
    assert(portal.first === "ready", `the fake portal said ${portal.first}`);

    await check("the app starts as a Wayland client and shows the sign-in page", async () => {
        page = await openAppSession(driverBinary, app, env, outputDir);
        await waitFor("the sign-in screen", () => page.present("[data-testid=sign-in]"), 30000);
        const log = readLog();
        assert(!log.includes("Cannot open a display"), "the app found no display");
    });

    await check("the quick pane's shortcut is bound through the desktop portal, with no shortcut failure", async () => {
        await waitFor("the binding", () => bound.some((line) => line === "bound quick-pane CTRL+SHIFT+period"), 15000);
        await waitFor("the log line", () => readLog().includes("Quick pane shortcut bound through the desktop portal"), 15000);
        const failures = readLog().split("\n").filter((line) => /\]\[(WARN|ERROR)\]/.test(line) && /shortcut/i.test(line));
        assert(failures.length === 0, `shortcut failures in the log: ${failures.join(" | ")}`);
    });

    await check("a second start hands over and ends", async () => {
        const second = spawnSync(app, [], { env, encoding: "utf8", timeout: 20000 });
        assert(second.status === 0, `the second start ended with ${second.status}: ${second.stderr}`);
        assert(!second.stderr.includes("did not answer"), second.stderr);
        assert(await page.present("[data-testid=sign-in]"), "the first instance is gone");
    });

    await check("quorvel --quick-pane opens the quick pane of the running instance", async () => {
        const shown = () => readLog().split("\n").filter((line) => line.includes("Showing quick pane window")).length;
        const before = shown();
        const second = spawnSync(app, ["--quick-pane"], { env, encoding: "utf8", timeout: 20000 });
        assert(second.status === 0, `--quick-pane ended with ${second.status}: ${second.stderr}`);
        await waitFor("the quick pane", () => shown() > before, 15000);
        await sleep(500);
        assert(!/Failed to (show|focus|toggle)/.test(readLog()), "the quick pane failed to show");
    });

    await check("a press reported by the portal toggles the quick pane", async () => {
        const toggles = () => readLog().split("\n").filter((line) => line.includes("Toggling quick pane window")).length;
        const before = toggles();
        portal.child.kill("SIGUSR1");
        await waitFor("the toggle", () => toggles() > before, 15000);
    });
} finally {
    if (page) await page.close();
    if (portal) portal.child.kill("SIGTERM");
    stopProcesses([weston.pid]);
    removeTree(root);
}
process.exit(checks.failed);
