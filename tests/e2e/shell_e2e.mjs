// End-to-end checks of the desktop shell: drives the real application through WebKitWebDriver.
//
//   node shell_e2e.mjs <quorvel binary> <WebKitWebDriver> <output folder> [close_window helper]
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL";
// the exit code is the number of failed cases.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, childPids, freePort, privateEnvironment, removeTree, request, screenshot as takeScreenshot, waitFor } from "./harness.mjs";

// Where the exit clean-up's last line stands after `from`, or -1 ("Cleanup complete. Removed …" of the recovery
// files at start is another line).
function cleanupCompleteAfter(log, from) {
    const match = /\]\[INFO\] Cleanup complete$/m.exec(log.slice(Math.max(from, 0)));
    return match ? Math.max(from, 0) + match.index : -1;
}

const [app, driverBinary, outputDir, closeWindow] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir) {
    console.error("usage: shell_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> [close_window helper]");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, logFile, readLog } = privateEnvironment("quorvel-e2e-");
const checks = new Checks();
const results = checks.results;
const check = (name, body) => checks.check(name, body);

// A start of the app as a user starts it, to its first log lines and window: seconds on a busy machine, so the bound
// only ends a start that never comes.
const START_WAIT_MS = 120_000;
const port = await freePort();
const driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
const base = `http://127.0.0.1:${port}`;
let session;
let appPid;

try {
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    session = await request(base, "POST", "/session", {
        capabilities: {
            alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } },
        },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    appPid = childPids(driver.pid)[0];

    await check("the main window loads the embedded page from the app origin", async () => {
        const url = await waitFor("the page", async () => {
            const current = await request(base, "GET", `${s}/url`);
            return current.startsWith("quorvel://localhost/") && current;
        });
        assert(url === "quorvel://localhost/index.html", `unexpected page ${url}`);
        assert(await waitFor("the bridge", () => run("return window.__QUORVEL_IN_SHELL__ === true && typeof window.__QUORVEL_BRIDGE__.invoke === 'function';")),
            "bridge not ready");
    });

    await check("greet answers through the bridge", async () => {
        const answer = await runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('greet', { name: 'Ann' }).then((v) => done({ v }), (e) => done({ e: String(e) }));");
        assert(typeof answer.v === "string" && answer.v.includes("Ann"), `answer ${JSON.stringify(answer)}`);
    });

    await check("a shell command without a grant is refused with the ACL text", async () => {
        const answer = await runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('plugin:window|set_title', { title: 'x' }).then((v) => done({ v }), (e) => done({ e }));");
        assert(answer.e === "Command plugin:window|set_title not allowed by ACL", `answer ${JSON.stringify(answer)}`);
        // A "plugin:" name without "|" names no command any grant holds: the same refusal, not "not found".
        const malformed = await runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('plugin:window', {}).then((v) => done({ v }), (e) => done({ e }));");
        assert(malformed.e === "Command plugin:window not allowed by ACL", `malformed ${JSON.stringify(malformed)}`);
    });

    await check("a granted shell command answers", async () => {
        const answer = await runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('plugin:window|is_visible', { label: 'main' }).then((v) => done({ v }), (e) => done({ e }));");
        assert(answer.v === true, `answer ${JSON.stringify(answer)}`);
    });

    await check("hostile messages are refused without parsing and the app stays up", async () => {
        const answers = await runAsync(
            "const done = arguments[arguments.length - 1]; const h = window.webkit.messageHandlers.quorvel;" +
            "const nested = '['.repeat(100000) + ']'.repeat(100000);" +
            // No document is loaded into the frame (the view refuses navigations off the app origin): its
            // initial empty document is enough to reach the message handler.
            "const frame = document.createElement('iframe'); document.body.appendChild(frame);" +
            // A raw post gets the bridge's answer as the text of the reply's failure (see src/shell/bridge.cpp).
            "const settle = (p) => p.then((v) => ({ v }), (e) => ({ e: e && typeof e.message === 'string' ? e.message : String(e) }));" +
            "(async () => {" +
            "  const out = {};" +
            "  out.text = await settle(h.postMessage(nested));" +
            "  out.keyless = await settle(h.postMessage({ command: 'greet', args: nested }));" +
            "  out.frame = await settle(frame.contentWindow.webkit.messageHandlers.quorvel.postMessage({ command: 'greet', args: '{\\\"name\\\":\\\"x\\\"}' }));" +
            "  out.deep = await settle(window.__QUORVEL_BRIDGE__.invoke('greet', { name: JSON.parse(nested) }));" +
            "  out.nul = await settle(window.__QUORVEL_BRIDGE__.invoke('greet\\u0000xyz', { name: 'Ann' }));" +
            "  out.after = await settle(window.__QUORVEL_BRIDGE__.invoke('greet', { name: 'Ann' }));" +
            "  frame.remove(); done(out);" +
            "})();");
        const refused = (a) => a.e && JSON.parse(a.e).refused;
        assert(refused(answers.text) === "The call is not readable.", `text ${JSON.stringify(answers.text)}`);
        assert(refused(answers.keyless) === "Calls are accepted only from the application's own pages.", `keyless ${JSON.stringify(answers.keyless)}`);
        assert(refused(answers.frame) === "Calls are accepted only from the application's own pages.", `frame ${JSON.stringify(answers.frame)}`);
        assert(typeof answers.deep.e === "string", `deep ${JSON.stringify(answers.deep)}`);
        // A NUL does not cut a name short: "greet\0xyz" is no command, not greet.
        assert(answers.nul.v === undefined && typeof answers.nul.e === "string" && answers.nul.e.includes("Command greet\u0000xyz not found"),
            `nul ${JSON.stringify(answers.nul)}`);
        assert(typeof answers.after.v === "string" && answers.after.v.includes("Ann"), `after ${JSON.stringify(answers.after)}`);
    });

    await check("granted window getters answer the window's real state; commands without meaning here say so", async () => {
        const call = (command, args = {}) => runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e: String(e) }));",
            [command, { label: "main", ...args }]);
        const size = await call("plugin:window|inner_size");
        assert(size.v && size.v.width >= 1000 && size.v.height >= 700, `inner_size ${JSON.stringify(size)}`);
        const position = await call("plugin:window|outer_position");
        assert(position.v && Number.isInteger(position.v.x) && Number.isInteger(position.v.y), `outer_position ${JSON.stringify(position)}`);
        for (const [command, expected] of [["is_maximized", false], ["is_minimized", false], ["is_fullscreen", false],
            ["is_decorated", false], ["is_resizable", true], ["title", "Quorvel"], ["scale_factor", 1]]) {
            const answer = await call(`plugin:window|${command}`);
            assert(answer.v === expected, `${command}: ${JSON.stringify(answer)}`);
        }
        // The locale is always a tag (en-US when the environment names none), never null.
        const locale = await call("plugin:os|locale");
        assert(typeof locale.v === "string" && /^[A-Za-z]{2,3}(-|$)/.test(locale.v), `locale ${JSON.stringify(locale)}`);
        const host = await call("plugin:os|hostname");
        assert(typeof host.v === "string" && host.v.length > 0, `hostname ${JSON.stringify(host)}`);
        const monitor = await call("plugin:window|current_monitor");
        assert(monitor.v && monitor.v.size.width === 1280 && monitor.v.size.height === 1024, `current_monitor ${JSON.stringify(monitor)}`);
        // A page's log record lands in the native log at its level, its text taken as data.
        const marker = `page record {} ${process.pid}`;
        const logged = await call("plugin:log|log", { level: 4, message: marker });
        assert(logged.v === null, `log: ${JSON.stringify(logged)}`);
        await waitFor("the page's record in the log", () => readLog().includes(`[webview:main][WARN] ${marker}`));
        for (const command of ["plugin:window|activity_name", "plugin:menu|new", "plugin:path|join", "plugin:app|bundle_type"]) {
            const answer = await call(command);
            assert(answer.e && answer.e.includes(command) && answer.e.includes("not supported"), `${command}: ${JSON.stringify(answer)}`);
        }
        // A page changes its own window only, whatever label it names.
        const other = await call("plugin:window|minimize", { label: "quick-pane" });
        assert(other.e && other.e.includes("may only change the calling window"), `minimize quick-pane: ${JSON.stringify(other)}`);
    });

    await check("channel frames arrive in order, then the end", async () => {
        const frames = await runAsync(
            "const done = arguments[arguments.length - 1]; const b = window.__QUORVEL_BRIDGE__; const frames = [];" +
            "const id = b.registerCallback((f) => { frames.push(f); if ('end' in f) { b.unregisterCallback(id); done(frames); } });" +
            "b.invoke('apps_test', { id: 'e2e', onStage: '__CHANNEL__:' + id }).catch(() => {});");
        assert(frames.length >= 1, "no frames");
        frames.forEach((frame, index) => assert(frame.index === index, `frame ${index} has index ${frame.index}`));
        assert("end" in frames[frames.length - 1], "the last frame is not the end");
        assert(frames.slice(0, -1).every((f) => "message" in f), "a frame before the end carries no message");
    });

    await check("events reach the page's listeners", async () => {
        const got = await runAsync(
            "const done = arguments[arguments.length - 1]; const b = window.__QUORVEL_BRIDGE__;" +
            "b.listen('e2e-ping', (e) => done(e)).then(() => b.emit('e2e-ping', { n: 1 }));");
        assert(got.event === "e2e-ping" && got.payload.n === 1 && typeof got.id === "number", JSON.stringify(got));
    });

    await check("an inline script is blocked by the content security policy", async () => {
        const ran = await runAsync(
            "const done = arguments[arguments.length - 1]; window.__e2eInline = false;" +
            "document.addEventListener('securitypolicyviolation', () => done(window.__e2eInline), { once: true });" +
            "const el = document.createElement('script'); el.textContent = 'window.__e2eInline = true'; document.head.appendChild(el);");
        assert(ran === false, "inline script ran");
    });

    await check("navigation away from the app origin is refused, about:blank included", async () => {
        for (const target of ["https://example.com/", "about:blank", "data:text/html,x"]) {
            await run("location.href = arguments[0]; return true;", [target]);
            await sleep(1500);
            const url = await request(base, "GET", `${s}/url`);
            assert(url.startsWith("quorvel://localhost/"), `navigated to ${url} (asked for ${target})`);
        }
        assert(await run("return window.__QUORVEL_IN_SHELL__ === true;"), "the page lost its bridge");
    });

    await check("the pages cannot reach files outside the asset table", async () => {
        const status = await runAsync(
            "const done = arguments[arguments.length - 1];" +
            "fetch('/../../etc/passwd').then((r) => done(r.status), (e) => done(String(e)));");
        assert(status === 404, `status ${status}`);
    });

    await check("the page renders with its style sheets (screenshot kept)", async () => {
        // The window as the X server shows it: the driver's own snapshot never answers while the view paints in
        // software (no GPU on a virtual display).
        takeScreenshot(env, outputDir, "main-page.png");
        // A style sheet served without its content type is dropped by the engine: the page renders black on black.
        const sheets = await run("return [...document.styleSheets].filter((x) => x.href).map((x) => x.cssRules.length);");
        assert(sheets.length > 0 && sheets.every((rules) => rules > 0), `style sheets ${JSON.stringify(sheets)}`);
    });

    await check("a screenshot of the main window is kept", async () => {
        takeScreenshot(env, outputDir, "main-window.png");
    });

    await check("a second start hands over, exits 0 and opens no window", async () => {
        const second = spawnSync(app, [], { env, timeout: 15000, encoding: "utf8" });
        assert(second.status === 0, `exit ${second.status} ${second.stderr}`);
        const windows = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "quorvel"], { env, encoding: "utf8" });
        const count = windows.stdout.split("\n").filter(Boolean).length;
        assert(count === 1, `${count} visible windows`);
    });

    await check("without a display the start says so on standard error and exits 1", async () => {
        const alone = privateEnvironment("quorvel-e2e-no-display-");
        try {
            const headless = { ...alone.env };
            delete headless.DISPLAY;
            delete headless.WAYLAND_DISPLAY;
            const run = spawnSync(app, [], { env: headless, timeout: 15000, encoding: "utf8" });
            assert(run.status === 1, `exit ${run.status} ${run.stderr}`);
            assert(run.stderr.startsWith("Cannot start: Cannot open a display"), run.stderr);
        } finally {
            removeTree(alone.root);
        }
    });

    await check("the window's class is the desktop entry's name, so docks group it under the launcher", async () => {
        const id = spawnSync("xdotool", ["search", "--onlyvisible", "--class", "quorvel"], { env, encoding: "utf8" }).stdout.split("\n")[0];
        const wmClass = spawnSync("xprop", ["-id", id, "WM_CLASS"], { env, encoding: "utf8" }).stdout.trim();
        assert(wmClass === 'WM_CLASS(STRING) = "com.quorvel.desktop", "com.quorvel.desktop"', wmClass);
    });

    await check("localStorage is shared by both windows", async () => {
        const value = `shared-${process.pid}-${Date.now()}`;
        await run("localStorage.setItem('quorvel-e2e-shared', arguments[0]); return true;", [value]);
        const mainHandle = await request(base, "GET", `${s}/window`);
        const handles = await waitFor("the quick pane's handle", async () => {
            const all = await request(base, "GET", `${s}/window/handles`);
            return all.length >= 2 && all;
        });
        assert(handles.length === 2, `${handles.length} window handles`);
        await request(base, "POST", `${s}/window`, { handle: handles.find((h) => h !== mainHandle) });
        try {
            const url = await request(base, "GET", `${s}/url`);
            assert(url === "quorvel://localhost/quick-pane.html", `switched to ${url}`);
            const read = await run("return localStorage.getItem('quorvel-e2e-shared');");
            assert(read === value, `the quick pane read ${JSON.stringify(read)}`);
            // The quick pane shares the main view's web process but keeps a bridge of its own.
            const answer = await runAsync(
                "const done = arguments[arguments.length - 1];" +
                "window.__QUORVEL_BRIDGE__.invoke('greet', { name: 'Pane' }).then((v) => done({ v }), (e) => done({ e: String(e) }));");
            assert(typeof answer.v === "string" && answer.v.includes("Pane"), `quick pane bridge: ${JSON.stringify(answer)}`);
        } finally {
            await request(base, "POST", `${s}/window`, { handle: mainHandle });
        }
        const back = await request(base, "GET", `${s}/url`);
        assert(back === "quorvel://localhost/index.html", `back on ${back}`);
        const tree = [appPid];
        for (let i = 0; i < tree.length; i++) tree.push(...childPids(tree[i]));
        const webProcesses = tree.filter((pid) =>
            spawnSync("ps", ["-o", "args=", "-p", String(pid)], { encoding: "utf8" }).stdout.includes("WebKitWebProcess"));
        assert(webProcesses.length === 1, `${webProcesses.length} web processes for the two windows`);
    });

    await check("the quick pane shortcut shows and hides the quick pane", async () => {
        const visible = () => runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('plugin:window|is_visible', { label: 'quick-pane' }).then(done, (e) => done(String(e)));");
        assert((await visible()) === false, "the quick pane starts visible");
        for (const expected of [true, false]) {
            // Pressed and released at a person's pace, one key at a time.
            for (const step of [["keydown", "ctrl+shift+period"], ["keyup", "period"], ["keyup", "shift+ctrl"]]) {
                const key = spawnSync("xdotool", step, { env });
                assert(key.status === 0, `xdotool failed: ${key.stderr}`);
                await sleep(200);
            }
            await waitFor(`the quick pane ${expected ? "shown" : "hidden"}`, async () => (await visible()) === expected);
        }
    });

    await check("SIGTERM ends the app through the clean-up", async () => {
        assert(appPid, "the app's process was not found");
        process.kill(appPid, "SIGTERM");
        await waitFor("the app to end", async () => !childPids(driver.pid).includes(appPid) || spawnSync("kill", ["-0", String(appPid)]).status !== 0);
        const log = readLog();
        const exiting = log.indexOf("Application exiting \u2014 performing cleanup");
        const complete = cleanupCompleteAfter(log, exiting);
        assert(exiting >= 0 && complete > exiting, "clean-up lines missing from the log");
        const stateFile = join(env.XDG_DATA_HOME, "com.quorvel.desktop", ".window-state.json");
        const saved = JSON.parse(readFileSync(stateFile, "utf8"));
        assert(saved.main && !saved["quick-pane"], `window state ${JSON.stringify(saved)}`);
        session = undefined;
    });

    // Without a driver from here on: the app as a user starts it.
    await check("a stored shortcut that cannot be registered falls back to the default and the app runs on", async () => {
        const data = join(env.XDG_DATA_HOME, "com.quorvel.desktop");
        writeFileSync(join(data, "preferences.json"), JSON.stringify({ theme: "dark", quick_pane_shortcut: "" }));
        const before = readLog().length;
        const started = spawn(app, [], { env, stdio: "ignore" });
        const ended = new Promise((resolve) => started.on("exit", (code, signal) => resolve({ code, signal })));
        try {
            const running = await waitFor("the app state", () => readLog().slice(before).includes("Quorvel portal:"), START_WAIT_MS);
            assert(running, "the app did not start");
            const log = readLog().slice(before);
            assert(log.includes("[WARN] Failed to register shortcut ''"), "no warning for the empty shortcut");
            assert(log.includes("Registering quick pane shortcut: CommandOrControl+Shift+."), "the default was not tried");
            started.kill("SIGINT");
            const { code } = await ended;
            assert(code === 0, `SIGINT ended the app with ${code}`);
            assert(cleanupCompleteAfter(readLog(), before) >= 0, "no clean-up after SIGINT");
        } finally {
            // A check that stopped half-way leaves no app behind to hold the data folder for the next one.
            if (started.exitCode === null && started.signalCode === null) {
                started.kill("SIGKILL");
                await ended;
            }
        }
    });

    await check("closing the main window quits the app through the clean-up", async () => {
        assert(closeWindow, "no close_window helper given");
        const before = readLog().length;
        const started = spawn(app, [], { env, stdio: "ignore" });
        const ended = new Promise((resolve) => started.on("exit", (code, signal) => resolve({ code, signal })));
        try {
            await waitFor("the app state", () => readLog().slice(before).includes("Quorvel portal:"), START_WAIT_MS);
            // Only the main window is shown at start; the quick pane stays hidden.
            const [main] = await waitFor("the main window", () => {
                const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(started.pid), "--class", "quorvel"],
                    { env, encoding: "utf8" });
                const ids = found.stdout.split("\n").filter(Boolean);
                return ids.length === 1 && ids;
            }, START_WAIT_MS);
            const closed = spawnSync(closeWindow, [main], { env, encoding: "utf8" });
            assert(closed.status === 0, `close_window failed: ${closed.stderr}`);
            // Not the exit limit (e2e.window measures that): a bound for a clean-up that never ends.
            const { code, signal } = await Promise.race([ended, sleep(60_000).then(() => ({ code: "still running" }))]);
            assert(code === 0, `the app ended with ${code ?? signal}`);
            const log = readLog().slice(before);
            const closedAt = log.indexOf("Main window closed: quitting");
            const exiting = log.indexOf("Application exiting \u2014 performing cleanup");
            const complete = cleanupCompleteAfter(log, exiting);
            assert(closedAt >= 0 && exiting > closedAt && complete > exiting, `clean-up lines missing: ${log.slice(-600)}`);
        } finally {
            if (started.exitCode === null && started.signalCode === null) started.kill("SIGKILL");
        }
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    results.push(["setup", false]);
} finally {
    if (session) await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    driver.kill("SIGTERM");
    if (appPid) {
        try {
            process.kill(appPid, "SIGKILL");
        } catch {}
    }
    removeTree(root);
}

const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed`);
process.exit(failed);
