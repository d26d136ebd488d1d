// Answers held past the web view's 10 s of silence, in the real application: the page asks commands whose answers come
// 14 s later (the fake API holds them), stays silent meanwhile, then asks the same again and goes on calling commands;
// the application must still be there at the end of every round, and every answer must be the one asked for.
//
//   node held_answer_stress_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//        [rounds] [mode]
//
// Modes (several may be joined with "+"; each round plays the next):
//   repeat    four held calls, each answered with its own text (about 100 B, 3 KB, 30 KB and 300 KB); as soon as they
//             are answered the page asks each again and gets the same text at once, several times
//   teardown  the same held calls, then a few other commands
// Then 15 s of silence, long enough for the web view to let go of the script context it made for the held answers,
// and one more command.
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Prints "ok" or "FAIL" per round; the exit code
// is the number of failed rounds.
//
// Before answers crossed as text (docs/architecture.md, "Two crashes"), each held answer was a script value made in
// the context of its call, which the web view had let go during the silence, and read by the web view in the context
// it made anew: the answer's text became a unique string of the new context's engine while its memory belonged to the
// old one. A `repeat` round then freed that text twice (the allocator's "Alloc bit not set" abort), a `teardown`
// round left the new engine's table of strings pointing at freed memory when the web view let it go (the segfault).
// On that build without sanitizers (2026-12-17, a loaded machine) the application died in 16 of 16 runs: 8 of 10
// `repeat` rounds (allocator aborts, "Alloc bit not set" among them) and 8 of 11 `teardown` rounds (SIGSEGV in
// StringImpl::hashSlowCase under VM::~VM); 6 of 7 runs in the suite's order died within two rounds, all within three.
// The sanitizer build shows neither (8 of 8 rounds passed there before the change). Since answers cross as text the
// test passes: 26 of 26 rounds without sanitizers, 20 of 20 with them. Details in docs/architecture.md.

import { spawn, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import {
    assert,
    Checks,
    childPids,
    freePort,
    privateEnvironment,
    removeTree,
    request,
    SIGN_IN_TAKEN_OVER,
    startFakeApi,
    startKeyring,
    waitFor,
} from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, invokeBinary, roundsText = "4", modeText = "repeat+teardown"] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !invokeBinary) {
    console.error("usage: held_answer_stress_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> [rounds] [repeat|teardown, joined by +]");
    process.exit(2);
}
const rounds = Number(roundsText);
const modes = modeText.split("+");
mkdirSync(outputDir, { recursive: true });

// The web view lets its context go after 10 s without page calls; the held answers come well after that.
const HELD_MS = 14000;
const SILENCE_MS = 15000;
const TEXT_SIZES = [100, 3000, 30000, 300000];

const { root, env } = privateEnvironment("quorvel-held-answer-");
const checks = new Checks();

let keyringPid;
let fake;
let driver;
let appPid;

const alive = () => {
    const state = spawnSync("ps", ["-o", "stat=", "-p", String(appPid)], { encoding: "utf8" }).stdout.trim();
    return state !== "" && !state.startsWith("Z");
};

try {
    keyringPid = startKeyring(env);
    fake = await startFakeApi(fakeApi, env);
    const signedIn = spawnSync(invokeBinary, ["auth_login", '{"email":"a@b.c","password":"pw"}'], { env, encoding: "utf8" });
    assert(signedIn.status === 0, `auth_login failed: ${signedIn.stdout} ${signedIn.stderr}`);
    // The fake API holds an answer for a route: queued behind it, the same answer at once.
    const script = async (route, body, delayMs, repeat = 1) => {
        const response = await fetch(`${fake.url}/fake/scripted-answers`,
            { method: "POST", body: JSON.stringify({ route, body, delay_ms: delayMs, repeat }) });
        assert(response.ok, `scripting ${route}: ${response.status}`);
    };

    const driverPort = await freePort();
    driver = spawn(driverBinary, [`--port=${driverPort}`], { env: { ...env, LANG: "en_US.UTF-8" }, stdio: ["ignore", "inherit", "inherit"] });
    const base = `http://127.0.0.1:${driverPort}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok, 60000);
    const session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } },
    });
    appPid = childPids(driver.pid)[0];
    const s = `/session/${session.sessionId}`;
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const find = async (selector) => Object.values(await request(base, "POST", `${s}/element`, { using: "css selector", value: selector }))[0];
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);

    const signIn = await waitFor("the page", async () => (await run(SIGN_IN_TAKEN_OVER)) ? "form"
        : (await present("[data-testid=nav-sessions]")) ? "signed in" : null, 60000);
    if (signIn === "form") {
        await type("#auth-email", "a@b.c");
        await type("#auth-password", "pw");
        await run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
        await waitFor("the signed-in page", async () => !(await present("[data-testid=sign-in]")), 30000);
    }

    // Calls made from the page's own bridge (WebDriver's own scripts do not pass through it); a call's outcome lands
    // in window.__calls[id].
    const call = (command, args) => run(
        "window.__calls = window.__calls || {}; const id = Object.keys(window.__calls).length;" +
        "window.__calls[id] = null;" +
        "window.__QUORVEL_BRIDGE__.invoke(arguments[0], arguments[1]).then(" +
        "(ok) => { window.__calls[id] = { ok }; }, (err) => { window.__calls[id] = { err: err ?? null }; });" +
        "return id;", [command, args]);
    const outcome = (id) => run("return window.__calls[arguments[0]];", [id]);
    const waitAnswered = async (what, id, timeoutMs) => {
        const end = Date.now() + timeoutMs;
        while (Date.now() < end) {
            if (!alive()) throw new Error(`the application is gone, waiting for ${what}`);
            const answer = await outcome(id).catch(() => null);
            if (answer) return answer;
            await sleep(100);
        }
        throw new Error(`timed out waiting for ${what}`);
    };
    const ask = (path) => call("api_request", { method: "GET", path });
    const expectText = (what, answer, text) =>
        assert(answer.ok?.text === text, `${what}: ${JSON.stringify(answer).slice(0, 200)}`);

    // One round: the held calls, then the same asked again (repeat) or a few other commands (teardown), then silence.
    const playRound = async (round, mode) => {
        const started = Date.now();
        const held = TEXT_SIZES.map((size, i) => ({
            path: `/v1/held/${round}-${i}`,
            // Unique per round: no string of an earlier round stands in for it.
            text: randomBytes(Math.ceil(size / 2)).toString("hex").slice(0, size),
        }));
        for (const { path, text } of held) {
            await script(`GET ${path}`, { text }, HELD_MS);
            await script(`GET ${path}`, { text }, 0, 4);
        }
        const ids = [];
        for (const { path } of held) ids.push(await ask(path));
        for (const [i, id] of ids.entries()) expectText(`held answer ${i}`, await waitAnswered(`held answer ${i}`, id, 60000), held[i].text);
        console.log(`  the held answers came after ${((Date.now() - started) / 1000).toFixed(1)} s`);
        if (mode === "repeat") {
            // The same texts again at once, while the context made for the held answers is current.
            for (let again = 0; again < 4; again++) {
                const asked = [];
                for (const { path } of held) asked.push(await ask(path));
                for (const [i, id] of asked.entries()) expectText(`answer ${i} again`, await waitAnswered(`answer ${i} again`, id, 30000), held[i].text);
            }
        } else {
            for (let i = 0; i < 4; i++) {
                const greeting = await waitAnswered("a greeting", await call("greet", { name: `round ${round}` }), 30000);
                assert(typeof greeting.ok === "string" && greeting.ok.includes(`round ${round}`), `the greeting: ${JSON.stringify(greeting)}`);
            }
        }
        const silentUntil = Date.now() + SILENCE_MS;
        while (Date.now() < silentUntil) {
            assert(alive(), "the application died in the silence after the held answers");
            await sleep(250);
        }
        const greeting = await waitAnswered("a greeting after the silence", await call("greet", { name: "after" }), 30000);
        assert(typeof greeting.ok === "string" && greeting.ok.includes("after"), `the greeting: ${JSON.stringify(greeting)}`);
        console.log(`  round ${round} took ${((Date.now() - started) / 1000).toFixed(1)} s`);
    };

    // The page is quiet from here on but for the test's own calls.
    await sleep(2000);
    for (let round = 1; round <= rounds; round++) {
        const mode = modes[(round - 1) % modes.length];
        await checks.check(`round ${round} (${mode}): the application outlives answers held over the silence`, () => playRound(round, mode).catch((error) => {
            // A WebDriver call fails when the application dies under it: say which it was.
            throw alive() ? error : new Error(`the application is gone (${error.message})`);
        }));
        if (!alive()) break;
    }
    await request(base, "DELETE", s).catch(() => {});
} catch (error) {
    checks.results.push(["setup", false]);
    console.log(`FAIL setup: ${error.stack ?? error.message}`);
} finally {
    if (appPid) {
        try {
            process.kill(appPid, "SIGTERM");
        } catch {
            // Already gone.
        }
    }
    driver?.kill("SIGTERM");
    fake?.stop();
    if (keyringPid) {
        try {
            process.kill(keyringPid, "SIGTERM");
        } catch {
            // Already gone.
        }
    }
    await sleep(500);
    removeTree(root);
}
console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
