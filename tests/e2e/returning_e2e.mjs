// A returning artist's start in the real application: the window keeps a copy of the layout as it last showed it,
// and at the next start a session row pressed at once and a message typed straight after it land, every letter, in
// that session's composer, and Enter sends it there. The press and the typing are real input (xdotool under
// openbox) made as soon as the window shows the row, so on a busy machine they land in the page's copy of the layout
// and on a quiet one in the live layout; the run says which. Last, a sign-out from a returning start: what is then
// typed into the sign-in and register forms is nowhere in the profile once the app has exited.
//
//   node returning_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots (returning-*.png) are kept in the output folder.

import { lstatSync, mkdirSync, readdirSync, readFileSync, readlinkSync } from "node:fs";
import { join } from "node:path";

import {
    appWithFakeHelper,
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

const [appBinary, driverBinary, outputDir, fakeApi, invokeBinary, fakeHelper] = process.argv.slice(2);
if (!appBinary || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !fakeHelper) {
    console.error("usage: returning_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-returning-e2e-");
delete env.QUORVEL_PORTAL_URL;
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const WAIT = 45000; // the machine may be busy with other work
const MESSAGE = "Make the key light warmer";

let keyringPid;
let fake;
let fakeUrl;
let windowManager;
let driver;
let page;

async function conversation(method, path, body) {
    const response = await fetch(`${fakeUrl}/fake/conversation/${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: method === "GET" ? undefined : JSON.stringify(body ?? {}),
    });
    assert(response.ok, `${method} ${path}: ${response.status}`);
    return response.json();
}

async function startApp(app) {
    if (driver) driver.kill("SIGTERM");
    let base;
    ({ driver, base } = await startWebDriver(driverBinary, env, "en_US.UTF-8"));
    page = await openDriverSession(base, app, driver.pid, (name) => screenshot(env, outputDir, name));
}

// Read from the copy's markup parsed, whatever the order of its attributes.
const keptSession = () => page.run(
    "const kept = JSON.parse(localStorage.getItem('quorvel.layoutSnapshot') ?? 'null');" +
    "return kept && new DOMParser().parseFromString(kept.html, 'text/html').querySelector('[data-testid=session-view]')?.dataset.sessionId || null;");
const composerValue = () => page.run("return document.querySelector('#root [data-testid=composer-field]')?.value ?? null;");
const openSessionId = () => page.run("return document.querySelector('#root [data-testid=session-view]')?.dataset.sessionId ?? null;");

/** The files under `folder` (links not followed) that hold any of `texts`, in UTF-8 or UTF-16 of either order. */
function filesHolding(folder, texts) {
    const forms = texts.flatMap((text) => {
        const le = Buffer.from(text, "utf16le");
        return [Buffer.from(text, "utf8"), le, Buffer.from(le).swap16()];
    });
    const found = [];
    const walk = (dir) => {
        for (const name of readdirSync(dir)) {
            const path = join(dir, name);
            const stat = lstatSync(path);
            if (stat.isDirectory()) walk(path);
            else if (stat.isFile() && forms.some((form) => readFileSync(path).includes(form))) found.push(path);
        }
    };
    walk(folder);
    return found;
}

/** Whether the app or a web view process still has a file under `folder` open (the web view's processes write its
 * storage, and may outlive the app for a moment). */
function openUnder(folder) {
    for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
        let fds = [];
        try {
            if (!/^(quorvel|WebKit)/.test(readFileSync(`/proc/${pid}/comm`, "utf8"))) continue;
            fds = readdirSync(`/proc/${pid}/fd`);
        } catch {
            continue;
        }
        for (const fd of fds) {
            try {
                if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith(folder)) return true;
            } catch {}
        }
    }
    return false;
}

try {
    // The helper connects with Blender and stays, so a message to a session of this computer's folder goes out.
    const helperSteps = [{ control: ["starting"] }, { control: ["connected", ["blender"], 2] }, { await: "approval", timeout_ms: 600000 }];
    const app = appWithFakeHelper(appBinary, fakeHelper, join(root, "app"), { runs: [{ steps: helperSteps }] });
    keyringPid = startKeyring(env);
    fake = (await startFakeApi(fakeApi, env, ["--conversation"])).child;
    fakeUrl = env.QUORVEL_API_URL;
    windowManager = await startWindowManager(env);

    // Signed in and set up, with one project folder on this computer and six sessions of it on the service.
    const answers = invokeLines(invokeBinary, env, "auth_login", JSON.stringify({ email: "a@b.c", password: "pw" }),
        "setup_mark_seen", JSON.stringify({ what: "setup" }), "setup_mark_seen", JSON.stringify({ what: "notice" }),
        "workspace_create", JSON.stringify({ name: "Hero Shot" }));
    const workspace = JSON.parse(answers[3]);
    assert(workspace.id, `workspace_create answered ${answers[3]}`);
    const sessions = [];
    for (const title of ["Crate props", "Hero shot lighting", "Cliff fog", "Night sky", "Rain pass", "Title card"])
        sessions.push(await conversation("POST", "sessions", { title, workspace_id: workspace.id, device_id: null }));
    const ids = sessions.map((session) => session.id);
    assert(ids.every(Boolean), `sessions made: ${JSON.stringify(sessions)}`);

    await check("the kept copy pictures the session the window showed last", async () => {
        await startApp(app);
        await waitFor("the layout", () => page.present("#root [data-testid=three-panel-layout]"), WAIT);
        await waitFor("a first copy", () => page.run("return localStorage.getItem('quorvel.layoutSnapshot') !== null;"), WAIT);
        await page.run("document.querySelector(`#root [data-testid=session-row][data-session-id='${arguments[0]}']`).click();", [ids[1]]);
        await waitFor("the copy of the session opened last", async () => (await keptSession()) === ids[1], WAIT).catch(async (error) => {
            const state = await page.run("return { pending: [...document.querySelectorAll('#root [data-pending]')].map((e) => e.outerHTML.slice(0, 120)), layout: !!document.querySelector('#root [data-testid=three-panel-layout]'), open: document.querySelector('#root [data-testid=session-view]')?.dataset.sessionId, kept: (localStorage.getItem('quorvel.layoutSnapshot') ?? '').length };");
            throw new Error(`${error.message}; kept ${JSON.stringify(await keptSession())}; the page: ${JSON.stringify(state)}`);
        });
        // Ended as a desktop session ends it.
        await page.end();
    });

    await check("a row pressed at once and a message typed after it keep every letter, and Enter sends it there", async () => {
        const target = ids[4];
        await page?.end().catch(() => {});
        await startApp(app);
        // The window as the window manager has placed it: shown, and in the same place twice running.
        const window = await waitFor("the window shown", () => xdotool(env, "search", "--onlyvisible", "--name", "^Quorvel$").split("\n").filter(Boolean)[0], WAIT, 20);
        const place = () => xdotool(env, "getwindowgeometry", "--shell", window);
        let last = place();
        await waitFor("the window in its place", () => {
            const now = place();
            const same = now === last;
            last = now;
            return same;
        }, WAIT, 50);
        const geometry = Object.fromEntries(last.split("\n").map((line) => line.split("=")));
        // Measured once the page is laid out at the window's size: on a busy machine the page may have drawn its copy
        // while the view had no size yet, and a row measured then is nowhere near where the window shows it.
        const row = `[data-session-id='${target}']:is([data-copy-of=session-row], [data-testid=session-row])`;
        const box = await waitFor("the row, in the copy or the live list, at the window's size", () => page.run(
            "if (innerWidth !== arguments[1] || innerHeight !== arguments[2]) return null;" +
            "const row = document.querySelector(arguments[0]); if (!row) return null;" +
            "const box = row.getBoundingClientRect(); return { x: box.left + box.width / 2, y: box.top + box.height / 2, copy: row.dataset.copyOf !== undefined };",
            [row, Number(geometry.WIDTH), Number(geometry.HEIGHT)]), WAIT, 20);
        await page.run("window.__LOG__ = []; const note = (what) => window.__LOG__.push(what);" +
            "document.addEventListener('keydown', (e) => setTimeout(() => note(['key', e.key, e.target.dataset?.testid || e.target.dataset?.copyOf || e.target.localName, e.defaultPrevented])), true);" +
            "document.addEventListener('focusin', (e) => note(['focus', e.target.dataset?.testid || e.target.dataset?.copyOf || e.target.localName, e.target.dataset?.sessionId ?? null, e.target.closest('[inert]') !== null, e.target.closest('[data-held-copy]') !== null]), true);" +
            "document.addEventListener('click', (e) => note(['click', e.target.closest('button')?.dataset?.testid || e.target.closest('button')?.dataset?.copyOf, e.target.closest('button')?.dataset?.sessionId ?? null]), true);");
        xdotool(env, "mousemove", "--sync", String(Number(geometry.X) + Math.round(box.x)), String(Number(geometry.Y) + Math.round(box.y)), "click", "1");
        xdotool(env, "type", "--delay", "30", MESSAGE);
        const replayed = await page.run("return performance.getEntriesByName('quorvel-copy-input-replayed')[0]?.detail ?? null;");
        console.log(`  the row was found ${box.copy ? "in the copy" : "in the live list"}; the copy held ${replayed ? JSON.stringify(replayed) : "nothing"}`);
        await waitFor("the pressed session", async () => (await openSessionId()) === target, WAIT).catch(async (error) => {
            throw new Error(`${error.message}; open ${JSON.stringify(await openSessionId())}; pressed at ${JSON.stringify(box)} in ${JSON.stringify(geometry)}; ${JSON.stringify(await page.run("return window.__LOG__;"))}`);
        });
        await waitFor("the whole message in its composer", async () => (await composerValue()) === MESSAGE, WAIT).catch(async (error) => {
            throw new Error(`${error.message}; the composer holds ${JSON.stringify(await composerValue())}; ${JSON.stringify(await page.run("return window.__LOG__;"))}`);
        });
        await page.shot("returning-press-then-type.png");
        xdotool(env, "key", "--clearmodifiers", "Return");
        const sent = await waitFor("the message sent", async () => {
            const state = await conversation("GET", "state");
            return JSON.stringify(state).includes(MESSAGE) ? state : null;
        }, WAIT).catch(async (error) => {
            const requests = await (await fetch(`${fakeUrl}/fake/requests`)).json();
            const shown = await page.run("return [document.querySelector('#root [data-testid=composer-field]')?.value, document.activeElement?.outerHTML.slice(0, 120), document.body.innerText.slice(-300)];");
            throw new Error(`${error.message}; the page: ${JSON.stringify(shown)}; posted: ${JSON.stringify(requests.filter((r) => r.method === "POST").slice(-5))}; the log's end: ${readLog().slice(-3000)}`);
        });
        const runs = (sent.runs ?? []).filter((run) => JSON.stringify(run).includes(MESSAGE));
        assert(runs.length === 1, `sent ${runs.length} times: ${JSON.stringify(sent.runs)}`);
        assert(JSON.stringify(runs[0]).includes(target), `sent to another session: ${JSON.stringify(runs[0])}`);
    });

    await check("after a sign-out, nothing typed into the sign-in and register forms is kept in the profile", async () => {
        const typed = { signInEmail: "mira.7c1d@northlight.example", signInPassword: "Sesame-5f3e9c-open", registerEmail: "ana.2b8e@northlight.example", registerPassword: "Tulip-91d0aa-grow" };
        // An earlier case that failed midway may have left its app running (it holds the single-instance lock).
        await page?.end().catch(() => {});
        await startApp(app);
        await waitFor("the copy of the layout", () => page.present("#first-screen [data-snapshot]").catch(() => false), WAIT, 20)
            .catch(() => console.log("  the copy was taken over before it was seen"));
        await waitFor("the layout", () => page.present("#root [data-testid=three-panel-layout]"), WAIT);
        await page.click("[data-testid=account-menu]");
        await waitFor("the account menu", () => page.present("[data-testid=sign-out]"), WAIT);
        await page.click("[data-testid=sign-out]");
        await waitFor("the sign-in form", () => page.present("#root [data-testid=sign-in][data-mode=sign-in] #auth-password"), WAIT);
        await page.type("#auth-email", typed.signInEmail);
        await page.type("#auth-password", typed.signInPassword);
        await page.click("[data-testid=sign-in] form > button[type=button]");
        await waitFor("the register form", () => page.present("#root [data-testid=sign-in][data-mode=register] #auth-password"), WAIT);
        await page.type("#auth-email", typed.registerEmail);
        await page.type("#auth-password", typed.registerPassword);
        await page.shot("returning-signed-out-typed.png");
        // The layout was kept once a second while it changed: over a few of those, nothing typed reaches the storage.
        const stored = () => page.run("return Object.keys(localStorage).map((key) => key + '=' + localStorage.getItem(key)).join('\\n');");
        const leaked = (text) => Object.values(typed).filter((value) => text.includes(value));
        const seen = await waitFor("what is typed in the storage", async () => leaked(await stored()).length > 0 && await stored(), 5000).catch(() => null);
        assert(seen === null, `local storage holds ${JSON.stringify(leaked(seen ?? ""))}: ${(seen ?? "").slice(0, 300)}`);
        await page.end();
        // Once no process of the app writes under the profile any more (the web view's own processes end after it).
        const profile = Object.values({ home: env.HOME, data: env.XDG_DATA_HOME, state: env.XDG_STATE_HOME, config: env.XDG_CONFIG_HOME, cache: env.XDG_CACHE_HOME });
        await waitFor("the app's processes to let go of the profile", () => !profile.some(openUnder), WAIT);
        const holding = profile.flatMap((folder) => filesHolding(folder, Object.values(typed)));
        assert(holding.length === 0, `what was typed is on disk in ${holding.join(", ")}`);
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (page) await page.end().catch(() => {});
    driver?.kill("SIGTERM");
    stopProcesses([keyringPid]);
    fake?.kill("SIGTERM");
    windowManager?.kill("SIGTERM");
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
