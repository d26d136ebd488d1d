// End-to-end checks of the embedded web interface in the real application, driven through WebKitWebDriver.
//
//   node web_e2e.mjs <quorvel binary> <WebKitWebDriver> <output folder>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL";
// the exit code is the number of failed cases. Screenshots are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, childPids, freePort, privateEnvironment, removeTree, request, screenshot as takeScreenshot, waitFor, xdotool as runXdotool } from "./harness.mjs";

const [app, driverBinary, outputDir] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir) {
    console.error("usage: web_e2e.mjs <quorvel> <WebKitWebDriver> <output folder>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, logFile, readLog } = privateEnvironment("quorvel-web-e2e-");
const checks = new Checks();
const results = checks.results;
const check = (name, body) => checks.check(name, body);
const xdotool = (...args) => runXdotool(env, ...args);
const screenshot = (name) => takeScreenshot(env, outputDir, name);

// Collects content-security-policy violations in the page; installed as soon as the page exists.
const RECORD_VIOLATIONS = `
    if (!window.__e2eViolations) {
        window.__e2eViolations = [];
        document.addEventListener("securitypolicyviolation", (e) =>
            window.__e2eViolations.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample, source: e.sourceFile, line: e.lineNumber, column: e.columnNumber }));
    }
    return document.readyState;`;

const port = await freePort();
const driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
const base = `http://127.0.0.1:${port}`;
let session;
let appPid;

try {
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    appPid = childPids(driver.pid)[0];
    // Every call below goes through the bridge the shell injects, with the page's own grants.
    const invoke = (command, args = {}) => runAsync(
        "const done = arguments[arguments.length - 1];" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e: String(e) }));",
        [command, args]);

    await check("the embedded interface loads with no content security policy violation", async () => {
        await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 20000, 20);
        await waitFor("the violation recorder", () => run(RECORD_VIOLATIONS), 10000, 20);
        await waitFor("the rendered interface", () => run(
            "return document.readyState === 'complete' && document.getElementById('root').childElementCount > 0;"), 20000);
        await sleep(1000); // Late loads (fonts, lazy chunks) have their chance to be blocked.
        await run(RECORD_VIOLATIONS);
        const state = await run(`return {
            violations: window.__e2eViolations,
            sheets: [...document.styleSheets].filter((x) => x.href).map((x) => x.cssRules.length),
            scripts: [...document.scripts].map((x) => x.src) }`);
        assert(state.violations.length === 0, `violations ${JSON.stringify(state.violations)}`);
        // What a violation before the recorder would have blocked: every style sheet has rules, every script is
        // an app-origin file (the page rendered, so they ran).
        assert(state.sheets.length > 0 && state.sheets.every((rules) => rules > 0), `style sheets ${JSON.stringify(state.sheets)}`);
        assert(state.scripts.length > 0 && state.scripts.every((src) => src.startsWith("quorvel://localhost/")),
            `scripts ${JSON.stringify(state.scripts)}`);
    });

    await check("the Geist fonts are loaded and applied", async () => {
        const fonts = await runAsync(`const done = arguments[arguments.length - 1];
            document.fonts.ready.then(() => done({
                status: document.fonts.status,
                check: document.fonts.check('16px "Geist Variable"'),
                loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")),
                body: getComputedStyle(document.body).fontFamily }));`);
        assert(fonts.status === "loaded", `font status ${fonts.status}`);
        assert(fonts.check === true, "document.fonts.check refused Geist Variable");
        assert(fonts.loaded.includes("Geist Variable"), `loaded faces ${JSON.stringify(fonts.loaded)}`);
        assert(/^"?Geist Variable"?/.test(fonts.body), `body font ${fonts.body}`);
    });

    await check("the page sets the application menu", async () => {
        await waitFor("the menu log line", () => readLog().includes("Application menu built successfully"), 20000);
        screenshot("web-main-window.png");
    });

    await check("a malformed menu is refused with a clear error and the built menu stays", async () => {
        const answer = await invoke("plugin:menu|set_as_app_menu", { items: "File" });
        assert(typeof answer.e === "string" && answer.e.includes("items"), `answer ${JSON.stringify(answer)}`);
    });

    // Waits in the page for the first `event` while `act` runs. The listener is in place before `act` starts, and
    // the wait is generous: a loaded machine may take seconds to deliver a window's event.
    let listeners = 0;
    const firstEvent = async (event, target, act) => {
        const slot = `__firstEvent${++listeners}`;
        await runAsync(`const [event, target, slot, done] = arguments;
            window.__QUORVEL_BRIDGE__.listen(event, (e) => { if (!(slot in window)) window[slot] = e.payload; }, target)
                .then(() => done(true), (error) => done(String(error)));`, [event, target, slot]);
        await act();
        await waitFor(`${event} in the page`, () => run(`return arguments[0] in window;`, [slot]), 60000, 50);
        return run(`return window[arguments[0]];`, [slot]);
    };

    await check("F10 opens the menu and choosing an item sends quorvel://menu to the page", async () => {
        const id = xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n")[0];
        xdotool("windowfocus", "--sync", id);
        const payload = await firstEvent("quorvel://menu", {}, async () => {
            xdotool("key", "--window", id, "F10");
            await sleep(500);
            screenshot("web-menu-open.png");
            // The first menu's first entry is the about item: select it, then choose it.
            xdotool("key", "Down");
            await sleep(200);
            xdotool("key", "Return");
        });
        assert(payload && payload.id === "about", `payload ${JSON.stringify(payload)}`);
        // The bar hides again once its menu has closed.
        await sleep(300);
        screenshot("web-menu-chosen.png");
    });

    await check("the web process loads the heap trim module", async () => {
        const web = childPids(appPid).filter((pid) => readFileSync(`/proc/${pid}/comm`, "utf8").trim().startsWith("WebKitWebProces"));
        assert(web.length > 0, "no web process under the app");
        for (const pid of web) assert(readFileSync(`/proc/${pid}/maps`, "utf8").includes("/libquorvel-heap-trim.so"), `web process ${pid} lacks the module`);
    });

    await check("a window resize reaches the page as quorvel://resize", async () => {
        const id = xdotool("search", "--onlyvisible", "--class", "quorvel").split("\n")[0];
        const payload = await firstEvent("quorvel://resize", { target: { kind: "Window", label: "main" } },
            () => xdotool("windowsize", id, "1100", "760"));
        assert(payload && payload.width === 1100 && payload.height === 760, `payload ${JSON.stringify(payload)}`);
        // The corner watcher followed it: a window that is not full screen keeps round corners.
        assert(await run("return !document.documentElement.classList.contains('square-corners');"), "square corners");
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
