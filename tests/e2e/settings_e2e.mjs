// The settings in the real application: recording a quick pane shortcut registers it system-wide and stores it,
// and switching the language to Arabic mirrors the interface; both survive a restart.
//
//   node settings_e2e.mjs <quorvel binary> <WebKitWebDriver> <output folder>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL";
// the exit code is the number of failed cases. Nobody signs in: the settings dialog opens from the title bar.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
    assert, Checks, freePort, privateEnvironment, removeTree, request, screenshot as takeScreenshot, SIGN_IN_TAKEN_OVER, waitFor,
} from "./harness.mjs";

const [app, driverBinary, outputDir] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir) {
    console.error("usage: settings_e2e.mjs <quorvel> <WebKitWebDriver> <output folder>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-settings-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const preferencesFile = join(env.XDG_DATA_HOME, "com.quorvel.desktop", "preferences.json");
const storedPreferences = () => (existsSync(preferencesFile) ? JSON.parse(readFileSync(preferencesFile, "utf8")) : {});

// Keys pressed and released one at a time, at a person's pace, on whatever window has the focus.
async function press(...steps) {
    for (const step of steps) {
        const key = spawnSync("xdotool", step, { env, encoding: "utf8" });
        assert(key.status === 0, `xdotool ${step.join(" ")} failed: ${key.stderr}`);
        await sleep(150);
    }
}
const CTRL_ALT_J = [["keydown", "ctrl+alt+j"], ["keyup", "j"], ["keyup", "alt+ctrl"]];

const port = await freePort();
const driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
const base = `http://127.0.0.1:${port}`;
let session;

async function startApp() {
    session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 20000, 50);
    // Signed out (the web API is unreachable): the sign-in screen with its title bar.
    await waitFor("the sign-in screen", () => run(SIGN_IN_TAKEN_OVER), 30000);
    return { s, run, runAsync };
}

async function stopApp() {
    if (!session) return;
    await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    session = undefined;
    await sleep(500);
}

const OPEN_SETTINGS = "document.querySelector('[data-testid=title-bar] button').click(); return true;";
const dialogPane = "const d = document.querySelector('[data-testid=preferences-dialog]'); return d && d.dataset.pane;";
// React reads a select's value through the native setter; a plain assignment would go unnoticed.
const CHOOSE_LANGUAGE = `
    const select = document.getElementById("preferences-language");
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[0]);
    select.dispatchEvent(new Event("change", { bubbles: true }));
    return true;`;

try {
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    let page = await startApp();

    await check("recording Ctrl+Alt+J registers it and stores it in preferences.json", async () => {
        await page.run(OPEN_SETTINGS);
        await waitFor("the General pane", async () => (await page.run(dialogPane)) === "general", 10000);
        await page.run("document.querySelector('[data-testid=shortcut-recorder]').click(); return true;");
        await waitFor("recording", () => page.run("return document.querySelector('[data-testid=shortcut-recorder]').dataset.recording === 'true';"), 5000);
        await press(...CTRL_ALT_J);
        await waitFor("the recorded shortcut", () => page.run(
            "return document.querySelector('[data-testid=shortcut-recorder]').textContent === 'Ctrl+Alt+J';"), 10000);
        await waitFor("the stored shortcut", () => storedPreferences().quick_pane_shortcut === "CommandOrControl+Alt+J", 10000);
        assert(readLog().includes("CommandOrControl+Alt+J"), "the native side did not log the new shortcut");
        takeScreenshot(env, outputDir, "settings-shortcut.png");
    });

    await check("the system-wide grab answers the recorded shortcut, and no longer the default", async () => {
        await press(["key", "Escape"]);
        await waitFor("the dialog closed", async () => (await page.run(dialogPane)) === null, 5000);
        const triggers = () => readLog().split("Quick pane shortcut triggered").length - 1;
        const before = triggers();
        await press(["key", "--delay", "120", "ctrl+shift+period"]);
        await sleep(1000);
        assert(triggers() === before, "the default shortcut still reaches the app");
        await press(["key", "--delay", "120", "ctrl+alt+j"]);
        await waitFor("the recorded shortcut to reach the app", () => triggers() === before + 1, 5000);
    });

    await check("choosing العربية in Appearance mirrors the interface and stores the language", async () => {
        await page.run(OPEN_SETTINGS);
        await waitFor("the dialog", async () => (await page.run(dialogPane)) !== null, 10000);
        await page.run("document.querySelector('[data-testid=pane-button-appearance]').click(); return true;");
        await waitFor("the Appearance pane", async () => (await page.run(dialogPane)) === "appearance", 5000);
        await page.run(CHOOSE_LANGUAGE, ["ar"]);
        await waitFor("right to left", () => page.run("return document.documentElement.dir === 'rtl' && document.documentElement.lang === 'ar';"), 10000);
        const title = await page.run("return document.querySelector('[data-testid=preferences-dialog] h2').textContent;");
        assert(title === "الإعدادات", `dialog title ${title}`);
        const signIn = await page.run("return document.querySelector('[data-testid=sign-in]').innerText;");
        assert(/[\u0600-\u06FF]/.test(signIn), "the sign-in screen behind the dialog is not in Arabic");
        await waitFor("the stored language", () => storedPreferences().language === "ar", 10000);
        takeScreenshot(env, outputDir, "settings-arabic.png");
    });

    await check("after a restart the interface is Arabic and the shortcut is still registered", async () => {
        await stopApp();
        const before = readLog().length;
        page = await startApp();
        await waitFor("right to left", () => page.run("return document.documentElement.dir === 'rtl' && document.documentElement.lang === 'ar';"), 20000);
        await waitFor("the shortcut registered", () => readLog().slice(before).includes("Registering quick pane shortcut: CommandOrControl+Alt+J"), 10000);
        await page.run(OPEN_SETTINGS);
        await waitFor("the recorder", () => page.run(
            "const r = document.querySelector('[data-testid=shortcut-recorder]'); return r !== null && r.textContent === 'Ctrl+Alt+J';"), 10000);
        takeScreenshot(env, outputDir, "settings-after-restart.png");
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    await stopApp();
    driver.kill();
    removeTree(root);
}
process.exit(checks.failed);
