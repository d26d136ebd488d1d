// No typed text lost, in the real application with keys pressed through the window system (xdotool under openbox):
// a draft cleared with Escape comes back with Ctrl+Z, plain typing is undone by Ctrl+Z and redone by Ctrl+Shift+Z,
// in an English and an Arabic keyboard layout (where the same key gives an Arabic letter); and a line sent from the
// quick pane brings the main window back, held for the next session, sent nowhere.
//
//   node composer_keys_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots (composer-keys-*.png) are kept in the output folder.

import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";

import {
    assert,
    Checks,
    invokeLines,
    openDriverSession,
    privateEnvironment,
    removeTree,
    screenshot,
    startFakeApi,
    startKeyring,
    startWebDriver,
    startWindowManager,
    stopProcesses,
    waitFor,
    xdotool,
} from "./harness.mjs";

const [appBinary, driverBinary, outputDir, fakeApi, invokeBinary] = process.argv.slice(2);
if (!appBinary || !driverBinary || !outputDir || !fakeApi || !invokeBinary) {
    console.error("usage: composer_keys_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env } = privateEnvironment("quorvel-composer-keys-e2e-");
delete env.QUORVEL_PORTAL_URL;
const checks = new Checks();
const WAIT = 45000; // the machine may be busy with other work
const DRAFT = "Make the key light warmer";

let keyringPid;
let fake;
let windowManager;
let driver;
let page;

const field = "#root [data-testid=composer-field]";
const value = () => page.run("return document.querySelector(arguments[0])?.value ?? null;", [field]);
const keys = (...names) => {
    for (const name of names) xdotool(env, "key", "--clearmodifiers", name);
};
// Types `text` with real key presses and answers what the field holds once its last letter has landed: on a busy
// machine the server may repeat a held key, which this test is not about.
async function typeIn(text) {
    xdotool(env, "type", "--delay", "20", text);
    return waitFor(`"${text}" typed`, async () => {
        const now = await value();
        return now !== null && now.endsWith(text.slice(-3)) && now.length >= text.length ? now : null;
    }, WAIT);
}
const setLayout = (layout) => {
    const set = spawnSync("setxkbmap", layout, { env, encoding: "utf8" });
    assert(set.status === 0, `setxkbmap ${layout.join(" ")} failed: ${set.stderr}`);
};

try {
    keyringPid = startKeyring(env);
    fake = await startFakeApi(fakeApi, env, ["--conversation"]);
    windowManager = await startWindowManager(env);
    invokeLines(invokeBinary, env, "auth_login", JSON.stringify({ email: "a@b.c", password: "pw" }),
        "setup_mark_seen", JSON.stringify({ what: "setup" }), "setup_mark_seen", JSON.stringify({ what: "notice" }));
    const made = await fetch(`${fake.url}/fake/conversation/sessions`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ title: "Hero shot lighting", device_id: null }),
    });
    assert(made.ok, `the session was not made: ${made.status}`);
    const session = await made.json();

    let base;
    ({ driver, base } = await startWebDriver(driverBinary, env, "en_US.UTF-8"));
    page = await openDriverSession(base, appBinary, driver.pid, (name) => screenshot(env, outputDir, name));
    await waitFor("the session row", () => page.present(`#root [data-testid=session-row][data-session-id='${session.id}']`), WAIT);
    await page.run("document.querySelector(`#root [data-testid=session-row][data-session-id='${arguments[0]}']`).click();", [session.id]);
    await waitFor("the composer", () => page.present(field), WAIT);
    const window = await waitFor("the window shown", () => xdotool(env, "search", "--onlyvisible", "--name", "^Quorvel$").split("\n").filter(Boolean)[0], WAIT);
    xdotool(env, "windowfocus", "--sync", window);

    // With the Arabic layout active the key that reads Z elsewhere gives "ئ" (Arabic_hamzaonyeh): pressed by that name.
    const layouts = [
        ["English", ["us"], { undo: "ctrl+z", redo: "ctrl+shift+z" }],
        ["Arabic", ["ara,us"], { undo: "ctrl+Arabic_hamzaonyeh", redo: "ctrl+shift+Arabic_hamzaonyeh" }],
    ];
    for (const [name, layout, undoKeys] of layouts) {
        await checks.check(`Escape clears the draft and Ctrl+Z brings it back, with an ${name} layout`, async () => {
            setLayout(layout);
            await page.run("const f = document.querySelector(arguments[0]); f.focus(); f.select(); document.execCommand('delete');", [field]);
            await waitFor("an empty composer", async () => (await value()) === "", WAIT);
            // The letters go in through the Latin layout; only the undo keys are pressed on the chosen one.
            setLayout(["us"]);
            const draft = await typeIn(DRAFT);
            setLayout(layout);
            keys("Escape");
            await waitFor("the draft cleared", async () => (await value()) === "", WAIT);
            keys(undoKeys.undo);
            await waitFor("the draft back after Ctrl+Z", async () => (await value()) === draft, WAIT).catch(async (error) => {
                throw new Error(`${error.message}; the composer holds ${JSON.stringify(await value())}`);
            });
            await page.shot(`composer-keys-escape-undo-${name.toLowerCase()}.png`);
        });

        await checks.check(`Ctrl+Z undoes plain typing and Ctrl+Shift+Z redoes it, with an ${name} layout`, async () => {
            await page.run("const f = document.querySelector(arguments[0]); f.focus(); f.select(); document.execCommand('delete');", [field]);
            await waitFor("an empty composer", async () => (await value()) === "", WAIT);
            setLayout(["us"]);
            const typed = await typeIn(`${DRAFT} now`);
            setLayout(layout);
            keys(undoKeys.undo);
            await waitFor("the typing undone", async () => (await value()) !== typed, WAIT).catch(async (error) => {
                throw new Error(`${error.message}; the composer holds ${JSON.stringify(await value())}`);
            });
            const undone = await value();
            assert(typed.startsWith(undone), `Ctrl+Z left ${JSON.stringify(undone)}`);
            keys(undoKeys.redo);
            await waitFor("the typing redone", async () => (await value()) === typed, WAIT).catch(async (error) => {
                throw new Error(`${error.message}; the composer holds ${JSON.stringify(await value())}`);
            });
        });
    }
    setLayout(["us"]);

    await checks.check("a quick pane line brings the minimised window back with the line held for a new session", async () => {
        await page.run("const f = document.querySelector(arguments[0]); f.focus(); f.select(); document.execCommand('delete');", [field]);
        xdotool(env, "windowminimize", "--sync", window);
        const second = spawnSync(appBinary, ["--quick-pane"], { env, encoding: "utf8", timeout: 30000 });
        assert(second.status === 0, `--quick-pane ended with ${second.status}: ${second.stderr}`);
        const pane = await waitFor("the quick pane shown", () => xdotool(env, "search", "--onlyvisible", "--name", "^Quick Entry$").split("\n").filter(Boolean)[0], WAIT);
        await waitFor("the quick pane focused", () => xdotool(env, "getactivewindow") === pane, WAIT);
        xdotool(env, "type", "--delay", "20", "Quick idea: add fog");
        keys("Return");
        const note = await waitFor("the line in the new-session dialog", () => page.run("return document.querySelector('[data-testid=quick-entry]')?.innerText ?? null;"), WAIT);
        assert(note.includes("Quick idea"), `the dialog shows ${JSON.stringify(note)}`);
        await waitFor("the main window active again", () => xdotool(env, "getactivewindow") === window, WAIT);
        await page.shot("composer-keys-quick-entry.png");
        assert(await value() === "", "the line went into the open session's composer");
    });

    await checks.check("nothing was sent by the keys", async () => {
        const state = await (await fetch(`${fake.url}/fake/conversation/state`)).json();
        assert((state.runs ?? []).length === 0, `runs: ${JSON.stringify(state.runs)}`);
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (page) await page.end().catch(() => {});
    driver?.kill("SIGTERM");
    stopProcesses([keyringPid]);
    fake?.child.kill("SIGTERM");
    windowManager?.kill("SIGTERM");
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
