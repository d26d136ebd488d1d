// The first flow end to end in the real application: create an account, enter the mailed code, land in the
// layout, come back signed in after a restart, sign out and leave nothing in the keyring.
//
//   node first_flow_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session): the refresh token goes to a real
// Secret Service (gnome-keyring started here on that bus). Each case prints "ok" or "FAIL"; the exit code is the
// number of failed cases. Screenshots of the three sign-in modes are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { assert, Checks, childPids, freePort, privateEnvironment, removeTree, request, screenshot as takeScreenshot, waitFor } from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, invokeBinary] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !invokeBinary) {
    console.error("usage: first_flow_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env } = privateEnvironment("quorvel-flow-e2e-");
delete env.QUORVEL_PORTAL_URL;
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const screenshot = (name) => takeScreenshot(env, outputDir, name);

const EMAIL = "mira@northlight-studio.com";
const PASSWORD = "Sup3r-Secret-pass";
const CODE = "123456"; // The one code the fake API accepts.

let keyringPid;
let fake;
let driver;
let base;
let session;
let appPid;

// A Secret Service on this session bus, unlocked with an empty password (one newline on its input).
function startKeyring() {
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    if (started.status !== 0) throw new Error(`gnome-keyring-daemon failed: ${started.stderr}`);
    for (const line of started.stdout.split("\n")) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    keyringPid = Number(env.GNOME_KEYRING_PID) || undefined;
}

async function startFakeApi() {
    fake = spawn(fakeApi, ["--port", "0"], { env, stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    env.QUORVEL_API_URL = `http://127.0.0.1:${port}`;
}

// One app session through the driver; answers the helpers that act on its page.
async function openApp() {
    session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    const s = `/session/${session.sessionId}`;
    appPid = childPids(driver.pid)[0];
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const runAsync = (script, args = []) => request(base, "POST", `${s}/execute/async`, { script, args });
    const find = async (selector) => {
        const found = await request(base, "POST", `${s}/element`, { using: "css selector", value: selector });
        return Object.values(found)[0];
    };
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const click = async (selector) => request(base, "POST", `${s}/element/${await find(selector)}/click`, {});
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);
    const mode = () => run("const e = document.querySelector('[data-testid=sign-in]'); return e && e.dataset.mode;");
    // The window paints a moment after the page has changed: fonts, then a frame, then the compositor.
    const shot = async (name) => {
        await runAsync("const done = arguments[arguments.length - 1];" +
            "document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));");
        await sleep(700);
        screenshot(name);
    };
    await waitFor("the page", async () => (await request(base, "GET", `${s}/url`)).startsWith("quorvel://localhost/"), 20000, 50);
    return { s, run, runAsync, type, click, present, mode, shot };
}

// SIGTERM, as a desktop session ends the app; the driver's session goes with it.
async function endApp() {
    const pid = appPid;
    process.kill(pid, "SIGTERM");
    await waitFor("the app to end", () => {
        try {
            process.kill(pid, 0);
            return false;
        } catch {
            return true;
        }
    }, 15000);
    appPid = undefined;
    await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    session = undefined;
}

function storedSession() {
    const answer = spawnSync(invokeBinary, ["auth_restore", "{}"], { env, encoding: "utf8" });
    if (answer.status !== 0) throw new Error(`quorvel-invoke failed (${answer.status}): ${answer.stderr}`);
    return answer.stdout.trim();
}

try {
    startKeyring();
    await startFakeApi();
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);

    let page = await openApp();

    await check("a new profile opens on the sign-in screen", async () => {
        assert((await waitFor("the sign-in screen", page.mode, 20000)) === "sign-in", "not in sign-in mode");
        await page.shot("first-flow-sign-in.png");
    });

    await check("registering asks for the mailed code", async () => {
        await page.click("[data-testid=sign-in] form > button[type=button]");
        await waitFor("register mode", async () => (await page.mode()) === "register");
        await page.type("#auth-email", EMAIL);
        await page.type("#auth-password", PASSWORD);
        await page.shot("first-flow-register.png");
        await page.click("[data-testid=sign-in] button[type=submit]");
        await waitFor("verify mode", async () => (await page.mode()) === "verify", 10000);
        const note = await page.run("return document.querySelector('[data-testid=auth-note]').textContent;");
        assert(note.includes(EMAIL), `note ${JSON.stringify(note)}`);
        await page.shot("first-flow-verify.png");
    });

    await check("the right code signs the new account in and shows the layout", async () => {
        await page.type("#auth-code", CODE);
        await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), 15000);
        assert(!(await page.present("[data-testid=sign-in]")), "the sign-in screen is still there");
    });

    await check("after a restart the session is restored without typing", async () => {
        await endApp();
        page = await openApp();
        await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), 20000);
        assert(!(await page.present("[data-testid=sign-in]")), "the sign-in screen showed");
    });

    await check("signing out returns to the sign-in screen", async () => {
        const answer = await page.runAsync(
            "const done = arguments[arguments.length - 1];" +
            "window.__QUORVEL_BRIDGE__.invoke('auth_logout', {}).then((v) => done({ v }), (e) => done({ e: String(e) }));");
        assert(!("e" in answer), `auth_logout ${JSON.stringify(answer)}`);
        // Nothing in the interface calls it yet, so the page learns of it when it restores again.
        await page.run("location.reload();");
        await waitFor("the sign-in screen", async () => (await page.mode()) === "sign-in", 20000);
        assert(!(await page.present("[data-testid=three-panel-layout]")), "the layout is still there");
    });

    await check("nothing is left in the keyring after signing out", async () => {
        await endApp();
        // A new process with the same keyring and profile finds no session to restore.
        const answer = storedSession();
        assert(answer === "null", `auth_restore answered ${answer}`);
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (session) await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    driver?.kill("SIGTERM");
    for (const pid of [appPid, keyringPid]) {
        if (!pid) continue;
        try {
            process.kill(pid, "SIGKILL");
        } catch {}
    }
    fake?.kill("SIGTERM");
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
