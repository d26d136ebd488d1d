// Pastes held by hostile clipboard owners, in the real application, while the page waits and then goes on calling
// commands; the application must still be there at the end of every round.
//
//   node paste_stress_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//        <x_clipboard_owner> [rounds] [mode]
//
// Modes (several may be joined with "+"; each round plays the next):
//   slow    an owner that sends a damaged image in three pieces 9 s apart: 8 pastes asked at once, the first answered
//           after about 18 s, with the page silent meanwhile (the web view lets its own script context for page calls
//           go after 10 s of silence); then 4 pastes of an owner that answers at once, each with the same answer
//   never   the same with an owner that says what it offers and then never delivers: answered at the 60 s limit
//   burst   16 pastes at once of a 3840x2160 screenshot, then 8 at once of a 7680x4320 render (refused by the
//           32 MB rule), each answered
// After each paste the page calls two commands every 2 s for 16 s, then stays silent for 16 s (long enough for the web
// view to let its script context go again). Run under a display and a session bus (xvfb-run -a dbus-run-session).
// Prints "ok" or "FAIL" per round; the exit code is the number of failed rounds.

import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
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

const [app, driverBinary, outputDir, fakeApi, invokeBinary, ownerBinary, roundsText = "2", modeText = "slow"] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !ownerBinary) {
    console.error("usage: paste_stress_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <x_clipboard_owner> [rounds] [slow|never|burst, joined by +]");
    process.exit(2);
}
const rounds = Number(roundsText);
const modes = modeText.split("+");
mkdirSync(outputDir, { recursive: true });

const { root, env } = privateEnvironment("quorvel-paste-stress-");
const checks = new Checks();
const SESSION = "5d1f0c2e-8a3b-4c7d-9e6f-0a1b2c3d4e5f";

let keyringPid;
let fake;
let driver;
let owner;
let appPid;

// The application is there while its process is and is no zombie.
const alive = () => {
    const state = spawnSync("ps", ["-o", "stat=", "-p", String(appPid)], { encoding: "utf8" }).stdout.trim();
    return state !== "" && !state.startsWith("Z");
};

// The test's X client owns CLIPBOARD; answers once it says so.
async function ownClipboard(args) {
    owner?.kill("SIGKILL");
    owner = spawn(ownerBinary, args, { env, stdio: ["ignore", "pipe", "inherit"] });
    await new Promise((resolve, reject) => {
        let text = "";
        owner.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("owning")) resolve();
        });
        owner.on("exit", (code) => reject(new Error(`the clipboard owner ended (${code})`)));
    });
}

try {
    mkdirSync(join(env.HOME, "Documents"), { recursive: true });
    writeFileSync(join(env.XDG_CONFIG_HOME, "user-dirs.dirs"), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    keyringPid = startKeyring(env);
    fake = await startFakeApi(fakeApi, env);
    const created = spawnSync(invokeBinary, ["auth_login", '{"email":"a@b.c","password":"pw"}', "workspace_create", '{"name":"Paste"}'],
        { env, encoding: "utf8" });
    const workspace = JSON.parse(created.stdout.split("\n")[1] ?? "null");
    assert(workspace?.id, `workspace_create failed: ${created.stdout} ${created.stderr}`);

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

    // The dev CLI's sign-in is in the keyring the application reads; a page that still asks is answered.
    const signIn = await waitFor("the page", async () => (await run(SIGN_IN_TAKEN_OVER)) ? "form"
        : (await present("[data-testid=nav-sessions]")) ? "signed in" : null, 60000);
    if (signIn === "form") {
        await type("#auth-email", "a@b.c");
        await type("#auth-password", "pw");
        await run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
        await waitFor("the signed-in page", async () => !(await present("[data-testid=sign-in]")), 30000);
    }

    // Calls made from the page's own bridge; WebDriver's scripts themselves do not pass through it. A call's
    // outcome lands in window.__calls[id].
    const ids = { workspaceId: workspace.id, sessionId: SESSION };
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
            await sleep(250);
        }
        throw new Error(`timed out waiting for ${what}`);
    };
    await waitAnswered("the attachment list", await call("attachment_list", ids), 30000);

    // Commands every 2 s, then silence; the application must outlive both.
    const afterPaste = async () => {
        for (let i = 0; i < 8; i++) {
            const list = await call("attachment_list", ids);
            // A text answer, whole whatever it holds: a NUL, and the mark that ends a text answer on its way.
            const name = i % 2 ? `round ${i}\u0000 after a NUL` : `round ${i} \u0001`;
            const greeting = await call("greet", { name });
            assert(Array.isArray((await waitAnswered("a command after the paste", list, 30000)).ok), "the attachment list");
            const greeted = await waitAnswered("a greeting after the paste", greeting, 30000);
            assert(typeof greeted.ok === "string" && greeted.ok.includes(name), `the greeting: ${JSON.stringify(greeted)}`);
            await sleep(2000);
        }
        const silentUntil = Date.now() + 16000;
        while (Date.now() < silentUntil) {
            assert(alive(), "the application died in the silence after the paste");
            await sleep(500);
        }
        assert(alive(), "the application died after the paste");
        await waitAnswered("a command after the silence", await call("attachment_list", ids), 30000);
    };

    const images = {};
    const image = (width, height) => {
        const key = `${width}x${height}`;
        if (!images[key]) {
            images[key] = join(root, `noise-${key}.png`);
            const made = spawnSync("convert", ["-size", key, "xc:", "+noise", "Random", "-depth", "8", images[key]], { encoding: "utf8" });
            assert(made.status === 0, `convert: ${made.stderr}`);
        }
        return images[key];
    };
    // xclip serves one transfer at a time; the application reads one at a time, so each paste gets the image.
    const ownWithXclip = async (file) => {
        owner?.kill("SIGKILL");
        owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", "image/png", "-i", file], { env, stdio: "ignore" });
        await waitFor("xclip to own the clipboard", () => {
            const targets = spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env, encoding: "utf8" });
            return targets.status === 0 && targets.stdout.split("\n").includes("image/png");
        }, 60000);
    };
    const pasteBurst = async (count, file, expect) => {
        await ownWithXclip(file);
        const started = [];
        for (let i = 0; i < count; i++) started.push(await call("attachment_paste_clipboard", ids));
        for (const id of started) {
            const answer = await waitAnswered(`paste ${id}`, id, 600000);
            assert(expect(answer), `paste ${id}: ${JSON.stringify(answer).slice(0, 300)}`);
        }
    };

    for (let round = 1; round <= rounds; round++) {
        const mode = modes[(round - 1) % modes.length];
        await checks.check(`round ${round} (${mode}): the application outlives the paste and the commands after it`, async () => {
            const started = Date.now();
            if (mode === "burst") {
                // A paste that waited its turn behind the others may still find nothing offered (its own wait for the
                // owner counts while it queues), and on a busy machine a sanitizer-built decoding tool working through
                // the queue may pass its own time limit, which is answered with its line; what matters here is that
                // each is answered and the app lives.
                const tooLong = (a) => a.ok?.kind === "image" && (a.ok.failures ?? []).includes("The copied image took too long to read.");
                await pasteBurst(16, image(3840, 2160), (a) => a.ok?.kind === "none" || tooLong(a)
                    || (a.ok?.kind === "image" && a.ok.attachments?.length === 1));
                await pasteBurst(8, image(7680, 4320), (a) => a.ok?.kind === "none" || tooLong(a)
                    || (a.ok?.kind === "image" && (a.ok.failures ?? []).some((f) => /32 MB/.test(f))));
            } else {
                // Three pieces: the first at once, the others a pause apart; or a first piece and then nothing.
                const pause = mode === "slow" ? 9000 : 3600000;
                await ownClipboard(["--target", "image/png", "--bytes", String(262144 + 1), "--piece", "262144", "--pause-ms", String(pause)]);
                // Ctrl+V pressed again and again while the first paste is held: all wait on the one owner.
                const held = [];
                for (let i = 0; i < 8; i++) held.push(await call("attachment_paste_clipboard", ids));
                const first = await waitAnswered("the held paste", held[0], 180000);
                console.log(`  the paste answered after ${((Date.now() - started) / 1000).toFixed(1)} s: ${JSON.stringify(first).slice(0, 200)}`);
                assert(first.ok?.kind === "image" && first.ok.failures?.length === 1, `the held paste: ${JSON.stringify(first)}`);
                for (const id of held.slice(1)) {
                    const answer = await waitAnswered(`paste ${id}`, id, 180000);
                    assert(answer.ok?.kind, `paste ${id}: ${JSON.stringify(answer)}`);
                }
                // Pressed again at once, now with an owner that answers at once: the same answer as the held one.
                await ownClipboard(["--target", "image/png", "--bytes", "1000"]);
                for (let i = 0; i < 4; i++) {
                    const again = await waitAnswered("a quick paste", await call("attachment_paste_clipboard", ids), 60000);
                    assert(mode === "never" ? again.ok?.kind === "image" : JSON.stringify(again) === JSON.stringify(first),
                        `a quick paste: ${JSON.stringify(again)}`);
                }
            }
            await afterPaste();
            console.log(`  round ${round} took ${((Date.now() - started) / 1000).toFixed(1)} s`);
        });
        if (!alive()) break;
    }
    await request(base, "DELETE", s).catch(() => {});
} catch (error) {
    checks.results.push(["setup", false]);
    console.log(`FAIL setup: ${error.stack ?? error.message}`);
} finally {
    owner?.kill("SIGKILL");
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
