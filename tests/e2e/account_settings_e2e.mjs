// The signed-in settings in the real application, under a window manager (openbox) and against the fake web API:
// the plan and usage of the Account pane, the composer refusing to send while a usage limit blocks the account,
// "Copy transcript" putting the transcript on the display's clipboard, and a recorded quick pane shortcut,
// pressed on the keyboard, showing the quick pane window.
//
//   node account_settings_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots of each screen are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
    assert, Checks, childPids, freePort, privateEnvironment, removeTree, request, screenshot as takeScreenshot,
    SIGN_IN_TAKEN_OVER, startFakeApi, startKeyring, startWindowManager, stopProcesses, waitFor, xdotool,
} from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi) {
    console.error("usage: account_settings_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-account-e2e-");
const checks = new Checks();
const check = (name, body) => checks.check(name, body);

// One session with two finished requests; the account has used its whole session allowance.
const SESSION = { id: "s1", title: "Cliff fog", device_id: null, workspace_id: "w1", created_at: "2026-05-01T10:00:00Z" };
const EXCHANGES = [
    ["Make the fog thinner near the camera.", "I lowered the fog density to 0.2 within 10 m of the camera."],
    ["Keep the cliffs sharp.", "Done: the cliffs now sit **outside** the fog volume.\n\n- `cliffs_v2.hip` saved"],
];
const SESSION_RESETS_AT = "2030-01-01T16:00:00Z";
function writeScenario() {
    const history = EXCHANGES.map(([user, assistant], i) => ({
        run_id: `run-${i}`, status: "completed", outcome: null, user_message: user, assistant_message: assistant,
    }));
    const scenario = {
        answers: {
            "GET /v1/sessions": [{ body: [SESSION], repeat: 500 }],
            "GET /v1/sessions/s1/history": [{ body: history, repeat: 100 }],
        },
        streams: Array.from({ length: 20 }, () => []),
        billing: {
            plan: { name: "Studio", renews_at: "2030-01-15T09:00:00Z" },
            session: { resets_at: SESSION_RESETS_AT },
            week: { used_percent: 35 },
            over_limit: "session",
        },
    };
    const file = join(root, "scenario.json");
    writeFileSync(file, JSON.stringify(scenario));
    return file;
}
// The clean transcript of that session, as the artist reads it in English.
const EXPECTED_TRANSCRIPT =
    `# ${SESSION.title}\n\n` + EXCHANGES.map(([user, assistant]) => `## You\n\n${user}\n\n## Quorvel\n\n${assistant}`).join("\n\n") + "\n";

let windowManager;
let keyringPid;
let fake;
let driver;
let base;
let page;

// Keys pressed and released one at a time, at a person's pace, on whatever window has the focus.
async function press(...steps) {
    for (const step of steps) {
        xdotool(env, ...step);
        await sleep(150);
    }
}
const CTRL_ALT_J = [["keydown", "ctrl+alt+j"], ["keyup", "j"], ["keyup", "alt+ctrl"]];

async function openApp() {
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const find = async (selector) => Object.values(await request(base, "POST", `${s}/element`, { using: "css selector", value: selector }))[0];
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const click = async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {});
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);
    const text = (selector) => run("const e = document.querySelector(arguments[0]); return e && e.innerText;", [selector]);
    const call = (command, args = {}) => runAsync(
        "const done = arguments[arguments.length - 1];" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then((v) => done({ v }), (e) => done({ e }));", [command, args]);
    const toasts = () => run("return [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.innerText);");
    // The window paints a moment after the page has changed: fonts, then a frame, then the X server.
    const shot = async (name) => {
        await runAsync("const done = arguments[arguments.length - 1];" +
            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
        await sleep(1000);
        return takeScreenshot(env, outputDir, name);
    };
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 30000, 50);
    return { s, run, type, click, present, text, call, toasts, shot, pid: childPids(driver.pid)[0] };
}

const dialogPane = () => page.run("const d = document.querySelector('[data-testid=preferences-dialog]'); return d && d.dataset.pane;");
async function openSettings(pane) {
    if ((await dialogPane()) === null) {
        // Signed in, the settings open from the account menu.
        await page.click("[data-testid=account-menu]");
        await waitFor("the account menu's Settings", () => page.run(
            "const item = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.innerText.startsWith('Settings'));" +
            "if (item) item.click(); return item !== undefined;"), 10000);
    }
    await waitFor("the settings dialog", async () => (await dialogPane()) !== null, 15000);
    await page.click(`[data-testid=pane-button-${pane}]`);
    await waitFor(`the ${pane} pane`, async () => (await dialogPane()) === pane, 10000);
}
async function closeSettings() {
    await page.run("document.querySelector('[data-testid=preferences-dialog]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");
    await waitFor("the dialog closed", async () => (await dialogPane()) === null, 10000);
}
// The quick pane's X window while it is mapped, or null.
const visibleQuickPane = () => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Quick Entry$"], { env, encoding: "utf8" });
    return found.stdout.trim().split("\n").filter(Boolean)[0] ?? null;
};

try {
    windowManager = await startWindowManager(env);
    keyringPid = startKeyring(env);
    fake = (await startFakeApi(fakeApi, env, ["--scenario", writeScenario()])).child;
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env: { ...env, LANG: "en_US.UTF-8", LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    page = await openApp();

    await waitFor("the sign-in screen", () => page.run(SIGN_IN_TAKEN_OVER), 30000);
    await page.type("#auth-email", "a@b.c");
    await page.type("#auth-password", "pw");
    await page.run("document.querySelector('[data-testid=sign-in] form').requestSubmit(); return true;");
    await waitFor("the session list", () => page.present("[data-testid=session-row]"), 30000);

    await check("the Account pane shows the plan and both usage windows from the web API", async () => {
        await openSettings("account");
        await waitFor("the plan", async () => (await page.text("[data-testid=plan-row]"))?.includes("Studio"), 20000);
        const status = await page.text("[data-testid=plan-status]");
        assert(/^Renews on .*2030$/.test(status), `plan status ${JSON.stringify(status)}`);
        const session = await page.text("[data-testid=usage-session]");
        assert(session.includes("Session usage") && session.includes("100%") && session.includes("Resets "), `session row ${JSON.stringify(session)}`);
        const week = await page.text("[data-testid=usage-week]");
        assert(week.includes("Weekly usage") && week.includes("35%"), `week row ${JSON.stringify(week)}`);
        const bars = await page.run("return [...document.querySelectorAll('[data-testid=plan-section] [role=presentation] > span')].map((b) => b.style.width);");
        assert(JSON.stringify(bars) === JSON.stringify(["100%", "35%"]), `usage bars ${JSON.stringify(bars)}`);
        await page.shot("account-plan-and-usage.png");
        await closeSettings();
    });

    // The sentence the interface builds for the block, with the reset time formatted by the page's own locale data.
    const blockSentence = async () => {
        const time = await page.run("return new Intl.DateTimeFormat('en', { weekday: 'long', day: 'numeric', month: 'long', hour: '2-digit', minute: '2-digit' }).format(new Date(arguments[0]));", [SESSION_RESETS_AT]);
        return `You’ve used this session’s allowance. It resets ${time}.`;
    };

    await check("over the session limit the composer shows the block and refuses to send with its text", async () => {
        await page.click("[data-testid=session-row]");
        await waitFor("the conversation", async () => (await page.text("[data-testid=timeline]"))?.includes(EXCHANGES[1][0]), 30000);
        const sentence = await blockSentence();
        const banner = await waitFor("the usage banner", () => page.text("[data-testid=usage-banner]"), 20000);
        assert(banner.includes(sentence), `banner ${JSON.stringify(banner)}, expected ${JSON.stringify(sentence)}`);
        const send = await page.run("const b = document.querySelector('[data-testid=composer-send]'); return [b.disabled, b.title];");
        assert(send[0] === true && send[1] === sentence, `send button ${JSON.stringify(send)}`);
        const userItems = () => page.run("return document.querySelector('[data-testid=timeline]').innerText.split('Render the fog pass').length - 1;");
        await page.type("[data-testid=composer-field]", "Render the fog pass");
        await page.type("[data-testid=composer-field]", "\uE007"); // Enter
        await waitFor("the refusal toast", async () => (await page.toasts()).some((toast) => toast.includes(sentence)), 10000);
        assert((await page.run("return document.querySelector('[data-testid=composer-field]').value;")) === "Render the fog pass", "the draft was cleared as if sent");
        assert((await userItems()) === 0, "the refused message shows in the conversation");
        await page.shot("account-usage-block.png");
    });

    await check("Copy transcript puts the transcript on the clipboard, as the conversation shows it", async () => {
        await page.click("[data-testid=copy-transcript]");
        await waitFor("the copied toast", async () => (await page.toasts()).some((toast) => toast.includes("Transcript copied")), 10000);
        const clipboard = await waitFor("the clipboard", () => {
            const read = spawnSync("xclip", ["-selection", "clipboard", "-o"], { env, encoding: "utf8", timeout: 5000 });
            return read.status === 0 && read.stdout.length > 0 && read.stdout;
        }, 10000);
        assert(clipboard === EXPECTED_TRANSCRIPT, `clipboard ${JSON.stringify(clipboard)}\nexpected ${JSON.stringify(EXPECTED_TRANSCRIPT)}`);
        const shown = await page.text("[data-testid=session-title]");
        assert(clipboard.startsWith(`# ${shown}\n`), `the title shown is ${JSON.stringify(shown)}`);
        const timeline = (await page.text("[data-testid=timeline]")).replace(/\s+/g, " ");
        for (const [user, assistant] of EXCHANGES) {
            assert(timeline.includes(user), `the conversation does not show ${JSON.stringify(user)}`);
            // Markdown is drawn, not shown as marks: compare the words.
            const words = assistant.replace(/[*`]/g, "").replace(/^- /gm, "").replace(/\s+/g, " ");
            assert(timeline.includes(words), `the conversation does not show ${JSON.stringify(words)}`);
        }
    });

    await check("a recorded Ctrl+Alt+J pressed on the keyboard shows the quick pane, and pressed again hides it", async () => {
        await openSettings("general");
        await page.click("[data-testid=shortcut-recorder]");
        await waitFor("recording", () => page.run("return document.querySelector('[data-testid=shortcut-recorder]').dataset.recording === 'true';"), 5000);
        await press(...CTRL_ALT_J);
        await waitFor("the recorded shortcut", async () => (await page.text("[data-testid=shortcut-recorder]")) === "Ctrl+Alt+J", 10000);
        await waitFor("the registration", () => /Updating quick pane shortcut to: CommandOrControl\+Alt\+J\n.*Quick pane shortcut updated successfully/.test(readLog()), 10000);
        await closeSettings();
        assert(visibleQuickPane() === null, "the quick pane shows before the shortcut");
        const quickPaneShown = async () => (await page.call("plugin:window|is_visible", { label: "quick-pane" })).v === true;
        assert(!(await quickPaneShown()), "the quick pane window reports visible before the shortcut");

        await press(["key", "--delay", "120", "ctrl+alt+j"]);
        const id = await waitFor("the quick pane mapped on screen", visibleQuickPane, 15000);
        await waitFor("the quick pane window visible", quickPaneShown, 5000);
        // Painted: the quick pane's own page draws its field inside the window's box.
        await sleep(1500);
        const values = Object.fromEntries(xdotool(env, "getwindowgeometry", "--shell", id).split("\n").map((line) => line.split("=")));
        const file = takeScreenshot(env, outputDir, "quick-pane-shown.png");
        assert(values.WIDTH === "500" && values.HEIGHT === "72", `the quick pane is ${values.WIDTH}x${values.HEIGHT}, not 500x72`);
        const box = `${values.WIDTH}x${values.HEIGHT}+${values.X}+${values.Y}`;
        const cropped = spawnSync("convert", [file, "-crop", box, "+repage", join(outputDir, "quick-pane-window.png")], { env });
        assert(cropped.status === 0, `convert failed: ${cropped.stderr}`);
        // A hidden or unpainted window leaves the root's black there; the pane's field is not one flat colour.
        const colours = spawnSync("convert", [join(outputDir, "quick-pane-window.png"), "-format", "%k", "info:"], { env, encoding: "utf8" });
        assert(Number(colours.stdout) > 2, `the quick pane's box holds ${colours.stdout.trim()} colours`);

        await press(["key", "--delay", "120", "ctrl+alt+j"]);
        await waitFor("the quick pane hidden", () => visibleQuickPane() === null, 15000);
        assert(!(await quickPaneShown()), "the quick pane window still reports visible");
    });
} catch (error) {
    console.log(`FAIL setting up: ${error.message}`);
    checks.results.push(["setup", false]);
    // What the window showed, for the failure's reader.
    await page?.shot("account-setup-failure.png").catch(() => {});
    const shown = await page?.run("return document.body.innerText;").catch(() => null);
    if (shown) console.log(`the page showed: ${JSON.stringify(shown.slice(0, 600))}`);
} finally {
    if (page) await request(base, "DELETE", page.s).catch(() => {});
    driver?.kill("SIGTERM");
    stopProcesses([page?.pid, keyringPid]);
    fake?.kill("SIGTERM");
    windowManager?.kill("SIGTERM");
    removeTree(root);
}
console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
