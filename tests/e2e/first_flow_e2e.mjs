// The first flow end to end in the real application: create an account, enter the mailed code, land in the
// layout, come back signed in after a restart, sign out from the account menu, sign in again, and leave nothing
// in the keyring; then the three sign-in modes in French and Arabic.
//
//   node first_flow_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session): the refresh token goes to a real
// Secret Service (gnome-keyring started here on that bus). Each case prints "ok" or "FAIL"; the exit code is the
// number of failed cases. Screenshots of the three sign-in modes in en/fr/ar and the start-up and sign-in timings
// (first-flow-timings.json) are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
    assert, Checks, endProcess, freePort, openDriverSession, privateEnvironment, removeTree, request, screenshot as takeScreenshot,
    stopProcesses, waitFor,
} from "./harness.mjs";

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

const timings = {};

// The driver starts the app with its own environment, so the system language is set here.
async function startDriver(locale) {
    if (driver) {
        driver.kill("SIGTERM");
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    }
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env: { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
}

async function signOutFromMenu(page, shotName = null) {
    await page.click("[data-testid=account-menu]");
    await waitFor("the account menu", () => page.present("[data-testid=sign-out]"), 5000);
    if (shotName) await page.shot(shotName);
    await page.click("[data-testid=sign-out]");
    await waitFor("the sign-in screen", async () => (await page.mode()) === "sign-in", 15000);
    assert(!(await page.present("[data-testid=three-panel-layout]")), "the layout is still there");
}

// One app session through the driver; answers the helpers that act on its page.
async function openApp() {
    const startedAt = performance.now();
    const page = await openDriverSession(base, app, driver.pid, screenshot);
    session = page.session;
    appPid = page.pid;
    const mode = () => page.run("const e = document.querySelector('[data-testid=sign-in]'); return e && e.dataset.mode;");
    const clientMode = () => page.run("return document.documentElement.dataset.client ?? null;");
    return { ...page, mode, clientMode, startedAt };
}

// SIGTERM, as a desktop session ends the app; the driver's session goes with it.
async function endApp() {
    const pid = appPid;
    await endProcess(pid, "the app", 15000);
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
    await startDriver("en_US.UTF-8");

    let page = await openApp();

    await check("a new profile opens on the sign-in screen, in the live client", async () => {
        assert((await waitFor("the sign-in screen", page.mode, 20000, 20)) === "sign-in", "not in sign-in mode");
        timings.startToSignInMs = Math.round(performance.now() - page.startedAt);
        timings.signInShownInPageMs = await page.run(
            "const m = performance.getEntriesByName('quorvel-sign-in-shown')[0]; return m ? Math.round(m.startTime) : null;");
        assert((await page.clientMode()) === "live", "the page does not run the live client");
        await page.shot("first-flow-sign-in-en.png");
    });

    await check("registering asks for the mailed code", async () => {
        await page.click("[data-testid=sign-in] form > button[type=button]");
        await waitFor("register mode", async () => (await page.mode()) === "register");
        await page.type("#auth-email", EMAIL);
        await page.type("#auth-password", PASSWORD);
        await page.shot("first-flow-register-en.png");
        await page.click("[data-testid=sign-in] button[type=submit]");
        await waitFor("verify mode", async () => (await page.mode()) === "verify", 10000);
        const note = await page.run("return document.querySelector('[data-testid=auth-note]').textContent;");
        assert(note.includes(EMAIL), `note ${JSON.stringify(note)}`);
        await page.shot("first-flow-verify-en.png");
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

    await check("signing out from the account menu returns to an empty sign-in form", async () => {
        assert((await page.clientMode()) === "live", "the page does not run the live client");
        await signOutFromMenu(page, "first-flow-account-menu-en.png");
        assert((await page.run("return document.querySelector('#auth-email').value;")) === "", "the e-mail field kept text");
    });

    await check("signing in through the form shows the layout", async () => {
        await page.type("#auth-email", EMAIL);
        await page.type("#auth-password", PASSWORD);
        // Timed inside the page: from the submit to the first frame of the layout.
        const elapsed = await page.runAsync(
            "const done = arguments[arguments.length - 1];" +
            "const start = performance.now();" +
            "const seen = () => document.querySelector('[data-testid=three-panel-layout]') !== null;" +
            "const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); requestAnimationFrame(() => done(performance.now() - start)); } });" +
            "observer.observe(document.body, { childList: true, subtree: true });" +
            "document.querySelector('[data-testid=sign-in] form').requestSubmit();" +
            "setTimeout(() => done(null), 15000);");
        assert(typeof elapsed === "number", "the layout did not show within 15 s");
        timings.submitToLayoutMs = Math.round(elapsed);
        await signOutFromMenu(page);
    });

    await check("nothing is left in the keyring after signing out", async () => {
        await endApp();
        // A new process with the same keyring and profile finds no session to restore.
        const answer = storedSession();
        assert(answer === "null", `auth_restore answered ${answer}`);
    });

    // The three modes in the other two languages: the interface follows the system's language on a new profile.
    for (const [language, locale] of [["fr", "fr_FR.UTF-8"], ["ar", "ar_EG.UTF-8"]]) {
        await check(`the three sign-in modes show in ${language}`, async () => {
            await startDriver(locale);
            page = await openApp();
            assert((await waitFor("the sign-in screen", page.mode, 20000)) === "sign-in", "not in sign-in mode");
            // The language is applied once the preferences and the system's locale have answered, which may come
            // after the first screen.
            await waitFor("the document language", async () => (await page.run("return document.documentElement.lang;")) === language, 20000);
            const direction = await page.run("return document.documentElement.dir;");
            assert(direction === (language === "ar" ? "rtl" : "ltr"), `direction ${direction}`);
            await page.shot(`first-flow-sign-in-${language}.png`);
            await page.click("[data-testid=sign-in] form > button[type=button]");
            await waitFor("register mode", async () => (await page.mode()) === "register");
            await page.type("#auth-email", `mira.${language}@northlight-studio.com`);
            await page.type("#auth-password", PASSWORD);
            await page.shot(`first-flow-register-${language}.png`);
            await page.click("[data-testid=sign-in] button[type=submit]");
            await waitFor("verify mode", async () => (await page.mode()) === "verify", 10000);
            await page.shot(`first-flow-verify-${language}.png`);
            await endApp();
        });
    }

    writeFileSync(join(outputDir, "first-flow-timings.json"), JSON.stringify(timings, null, 2) + "\n");
    console.log(`timings: ${JSON.stringify(timings)}`);
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (session) await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    driver?.kill("SIGTERM");
    stopProcesses([appPid, keyringPid]);
    fake?.kill("SIGTERM");
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
