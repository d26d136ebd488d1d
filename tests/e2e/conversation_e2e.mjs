// The conversation end to end in the real application, signed in with a project folder on this computer: a message
// sent and its run streamed by the fake web API (text in pieces, a step, the end), a scene change approved on the
// card and the answer read back from the fake helper's standard input, a library question answered, a notification
// on the test's bus when a run ends while the window is in the background, the conversation in Arabic, and a send
// refused in another session while a required update waits for a run (the app over https, see trustedWrapper).
//
//   node conversation_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//       <quorvel-fake-helper> <quorvel-fake-notifications>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). The app is linked into a folder of its own
// whose resources hold the fake helper, so the helper it starts is the fake one. Each case prints "ok" or "FAIL";
// the exit code is the number of failed cases. Screenshots (conversation-*.png) are kept in the output folder.

import { spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import tls from "node:tls";
import { basename, dirname, join } from "node:path";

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
    startReporting,
    startWebDriver,
    waitFor,
    xdotool,
} from "./harness.mjs";

const [appBinary, driverBinary, outputDir, fakeApi, invokeBinary, fakeHelper, fakeNotifications] = process.argv.slice(2);
if (!appBinary || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !fakeHelper || !fakeNotifications) {
    console.error("usage: conversation_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> " +
        "<quorvel-fake-helper> <quorvel-fake-notifications>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-conversation-e2e-");
delete env.QUORVEL_PORTAL_URL;
const checks = new Checks();
// A failed case leaves what the page and the fake service held then, and a screenshot.
const check = (name, body) => (process.env.QUORVEL_E2E_STOP_AT_FAILURE && checks.failed > 0) ? null : checks.check(name, async () => {
    try {
        await body();
    } catch (error) {
        if (page) {
            const shown = await page.run("return document.querySelector('[data-testid=timeline]')?.innerText ?? document.body.innerText;").catch(() => "");
            console.log(`  the timeline then:\n${String(shown).slice(0, 3000)}`);
            await page.shot(`conversation-failed-${checks.results.length + 1}.png`).catch(() => {});
        }
        if (fake) console.log(`  the fake service then: ${JSON.stringify(await fakeState().catch(() => null))}`);
        throw error;
    }
});
const WAIT = 45000; // the machine may be busy with other builds

// The app in a folder of its own, beside resources whose helper is the fake one. A hard link when the output folder
// shares the build's file system (the sanitized program is large), else a copy.
const appFolder = join(outputDir, "conversation-app");
const helperFolder = join(appFolder, "resources", "executor");
function installApp() {
    removeTree(appFolder);
    mkdirSync(helperFolder, { recursive: true });
    const app = join(appFolder, basename(appBinary));
    try {
        linkSync(appBinary, app);
    } catch {
        copyFileSync(appBinary, app);
    }
    const builtResources = join(dirname(appBinary), "resources");
    for (const entry of existsSync(builtResources) ? readdirSync(builtResources) : []) {
        if (entry !== "executor") symlinkSync(join(builtResources, entry), join(appFolder, "resources", entry));
    }
    symlinkSync(fakeHelper, join(helperFolder, "quorvel-executor"));
    return app;
}

// The helper connects with Blender, raises the approval of the first run's step and waits for the answer.
const APPROVAL_ID = "req-key-light";
const SCRIPT = "import bpy\nlight = bpy.data.objects['Key']\nlight.data.energy = 1200\nbpy.ops.wm.save_mainfile()";
const controlLine = (value) => ({ control: value });
function writeHelperScenario() {
    const steps = [
        controlLine(["starting"]),
        controlLine(["connected", ["blender"], 2]),
        controlLine({
            event: "approval_pending", request_id: APPROVAL_ID, operation: "blender.run_python", application: "blender",
            description: "Run a Python script in Blender", arguments: "{\"file\":\"scenes/hero.blend\"}",
            scripts: [{ script_id: "key-light", host: "blender", sha256: "9f2c4e7a1b3d5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8", source: SCRIPT }],
            expires_in: 900,
        }),
        { await: "approval", timeout_ms: 600000 },
        controlLine(["approval_resolved", APPROVAL_ID]),
        controlLine(["request_started", APPROVAL_ID, "blender.run_python"]),
        controlLine(["request_finished", APPROVAL_ID, null]),
    ];
    // An attachment is prepared by a one-shot run of the helper: a thumbnail and the image's facts.
    const modes = { media_prepare: { steps: [{ thumb: true }, { out: JSON.stringify({ status: "ready", meta: { width: 1, height: 1 } }) }] } };
    writeFileSync(join(helperFolder, "scenario.json"), JSON.stringify({ runs: [{ steps }], modes }));
}
function helperRecord() {
    const file = join(helperFolder, "record.jsonl");
    return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line)) : [];
}

// The runs the messages start, in order.
const delta = (text, delayMs = 350) => ({ event: "assistant_delta", data: { text }, delay_ms: delayMs });
const FIRST_REPLY = ["I'll warm ", "the key light ", "and raise ", "its energy ", "so the hero ", "reads against ", "the backdrop."];
const FIRST_END = " Done: the key light is at 1200 W and the scene is saved.";
const LIBRARY_QUERY = "weathered oak table";
const RESTART_REPLY = ["The crate reference ", "is loaded", " and matched."];
// A 1×1 PNG, attached to the session before the app opens it.
const PNG_1PX = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGP4z8DwHwAFAAH/iZk9HQAAAABJRU5ErkJggg==";
const ASSET = {
    id: "polyhaven-oak-table-01", provider: "polyhaven", provider_name: "Poly Haven", name: "Weathered oak table", kind: "model",
    licence: "CC0", origin: "scan", source_url: "https://polyhaven.test/oak-table", author: "Rosa Mendel", polygons: 18240,
    size_m: [1.8, 0.9, 0.76], download_bytes: 5242880, has_preview: false,
};
const RUNS = [
    // 1: streamed text, a step that waits for approval, its result and the end.
    [
        { event: "run_started", data: {} },
        ...FIRST_REPLY.slice(0, 2).map((text) => delta(text)),
        { hold: "first-reply-start" },
        ...FIRST_REPLY.slice(2, 4).map((text) => delta(text)),
        { hold: "first-reply-half" },
        ...FIRST_REPLY.slice(4).map((text) => delta(text)),
        { event: "tool_requested", data: { request_id: APPROVAL_ID, operation: "blender.run_python", arguments: { script: SCRIPT, file: "scenes/hero.blend" }, timeout_seconds: 600 }, delay_ms: 300 },
        { event: "approval_required", data: { request_id: APPROVAL_ID, fraction: 0, message: "Waiting for approval", phase: "awaiting_approval" } },
        { hold: "approved" },
        { event: "tool_progress", data: { request_id: APPROVAL_ID, fraction: 0.5, message: "Running in Blender", phase: "running" }, delay_ms: 400 },
        { event: "tool_result", data: { request_id: APPROVAL_ID, data: { summary: "Key light energy set to 1200 W", output: { status: "OK" } } }, delay_ms: 600 },
        delta(FIRST_END, 300),
        { event: "run_finished", data: { status: "completed" }, delay_ms: 300 },
    ],
    // 2: a library question, answered by the artist, then the library's answer.
    [
        { event: "run_started", data: {} },
        delta("Let me look for a table first.", 200),
        { event: "assets_permission_required", data: { request_id: "assets-1", query: LIBRARY_QUERY, kind: "model", providers: ["Poly Haven", "ambientCG"] }, delay_ms: 200 },
        { hold: "assets:assets-1" },
        { event: "assets_permission_resolved", data: { request_id: "assets-1", decision: "search" }, delay_ms: 200 },
        { event: "asset_candidates", data: { query: LIBRARY_QUERY, chosen: ASSET.id, candidates: [ASSET] }, delay_ms: 200 },
        delta("I found a scanned oak table on Poly Haven.", 200),
        { event: "run_finished", data: { status: "completed" }, delay_ms: 200 },
    ],
    // 3: ends only when the test lets it, while the window is in the background.
    [
        { event: "run_started", data: {} },
        delta("Rendering a preview of the shot.", 100),
        { hold: "background-end" },
        { event: "run_finished", data: { status: "completed" }, delay_ms: 100 },
    ],
    // 4: the same stream in Arabic, held mid-reply for the screenshot.
    [
        { event: "run_started", data: {} },
        delta("سأجعل ", 200),
        delta("ضوء المفتاح ", 200),
        delta("أدفأ قليلاً", 200),
        { hold: "arabic-end" },
        delta(" وحفظت المشهد scenes/hero.blend.", 100),
        { event: "run_finished", data: { status: "completed" }, delay_ms: 100 },
    ],
    // 5: held mid-reply while the app restarts.
    [
        { event: "run_started", data: {} },
        ...RESTART_REPLY.slice(0, 2).map((text) => delta(text, 150)),
        { hold: "restart-end" },
        delta(RESTART_REPLY[2], 100),
        { event: "run_finished", data: { status: "completed" }, delay_ms: 100 },
    ],
    // 6: the message after the restart.
    [
        { event: "run_started", data: {} },
        delta("Lit.", 100),
        { event: "run_finished", data: { status: "completed" }, delay_ms: 100 },
    ],
    // 7: held open while a required update waits.
    [
        { event: "run_started", data: {} },
        delta("Baking the lighting.", 100),
        { hold: "update-end" },
        { event: "run_finished", data: { status: "completed" }, delay_ms: 100 },
    ],
];

// The app updates itself only from an https service. The fake is reached through a TLS proxy with a certificate of
// a test authority, which the app trusts inside a mount namespace of its own where the system's certificate bundle
// is replaced by one that adds it. Answers the wrapper program that runs a command there, or null when this
// computer offers no such namespace.
function trustedWrapper() {
    const tlsFolder = join(root, "tls");
    mkdirSync(tlsFolder);
    const ssl = (...args) => {
        const result = spawnSync("openssl", args, { cwd: tlsFolder, encoding: "utf8" });
        if (result.status !== 0) throw new Error(`openssl ${args[0]} failed: ${result.stderr}`);
    };
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Quorvel test authority", "-keyout", "ca.key", "-out", "ca.crt");
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr");
    writeFileSync(join(tlsFolder, "san.ext"), "subjectAltName=IP:127.0.0.1\n");
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2", "-extfile", "san.ext", "-out", "server.crt");
    const system = "/etc/ssl/certs/ca-certificates.crt";
    writeFileSync(join(tlsFolder, "bundle.crt"), (existsSync(system) ? readFileSync(system, "utf8") : "") + readFileSync(join(tlsFolder, "ca.crt"), "utf8"));
    const wrapper = join(tlsFolder, "trusting");
    writeFileSync(wrapper, `#!/bin/sh\nexec unshare -m /bin/sh -c 'mount --bind "$0" ${system} && exec "$@"' ${join(tlsFolder, "bundle.crt")} "$@"\n`);
    chmodSync(wrapper, 0o755);
    if (spawnSync(wrapper, ["true"]).status !== 0) return null;
    return { wrapper, key: readFileSync(join(tlsFolder, "server.key")), cert: readFileSync(join(tlsFolder, "server.crt")) };
}

// https on a free port, passed on to the fake's plain port.
function startTlsProxy({ key, cert }, plainPort) {
    const server = tls.createServer({ key, cert }, (socket) => {
        const upstream = net.connect(plainPort, "127.0.0.1");
        socket.pipe(upstream).pipe(socket);
        // Said in the output: a request the app gives up on through the proxy is then explained by its cause.
        socket.on("error", (error) => {
            console.log(`tls proxy: the app's connection failed (${error.code ?? error.message})`);
            upstream.destroy();
        });
        upstream.on("error", (error) => {
            console.log(`tls proxy: the connection to the fake failed (${error.code ?? error.message})`);
            socket.destroy();
        });
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

let fake;
let fakeUrl; // plain http, for the fake's controls
let proxy;
let notifications;
let keyringPid;
let driver;
let page;
let base;
let bystander;
const notified = [];

// A kept-alive connection the fake has just closed fails the request before it is sent: try again then.
async function fetchAgain(url, options) {
    for (let attempt = 1; ; attempt++) {
        try {
            return await fetch(url, options);
        } catch (error) {
            if (attempt === 3) throw error;
        }
    }
}

async function control(method, path, body) {
    const response = await fetchAgain(`${fakeUrl}/fake/conversation/${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: method === "GET" ? undefined : JSON.stringify(body ?? {}),
    });
    assert(response.ok, `${method} ${path}: ${response.status}`);
    return response.json();
}
const fakeState = () => control("GET", "state");

async function openApp(app, locale, wrapper = null) {
    if (driver) driver.kill("SIGTERM");
    ({ driver, base } = await startWebDriver(driverBinary, env, locale));
    const shotFile = (name) => screenshot(env, outputDir, name);
    page = wrapper ? await openDriverSession(base, wrapper, driver.pid, shotFile, [app, "--automation"]) : await openDriverSession(base, app, driver.pid, shotFile);
    await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), WAIT);
}

const text = (selector) => page.run("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent).join('\\n');", [selector]);
const count = (selector) => page.run("return document.querySelectorAll(arguments[0]).length;", [selector]);

async function openSession(title) {
    await waitFor(`the session "${title}" in the sidebar`, () => page.run(
        "return Array.from(document.querySelectorAll('[data-testid=session-row]')).some((row) => row.textContent.includes(arguments[0]));", [title]), WAIT);
    await page.run(
        "Array.from(document.querySelectorAll('[data-testid=session-row]')).find((row) => row.textContent.includes(arguments[0])).click();", [title]);
    await waitFor("the session view", async () => (await text("[data-testid=session-title]")) === title, WAIT);
    await waitFor("the composer", () => page.present("[data-testid=composer-field]"), WAIT);
}

async function send(message) {
    // Right after a start the live pane is drawn hidden under the kept copy of the layout until its answers are in.
    await waitFor("the live composer", () => page.run(
        "const field = document.querySelector('[data-testid=composer-field]');" +
        "return !!field && field.checkVisibility({ visibilityProperty: true, opacityProperty: true });"), WAIT);
    await page.type("[data-testid=composer-field]", message);
    await waitFor("the draft", async () => (await page.run("return document.querySelector('[data-testid=composer-field]').value;")) === message, 10000);
    await page.type("[data-testid=composer-field]", "\uE007"); // Enter
}

const lastAssistant = () => page.run(
    "const all = document.querySelectorAll('[data-testid=assistant-message]'); const last = all[all.length - 1];" +
    "return last ? { text: last.textContent, streaming: last.dataset.streaming === 'true' } : null;");

// The conversation never scrolls sideways (nor shows a bar for it); names the elements that stick out when it does.
async function noSidewaysScroll() {
    const overflow = await page.run(
        "const el = document.querySelector('[data-testid=timeline]');" +
        "if (!el || el.scrollWidth <= el.clientWidth || ['hidden', 'clip'].includes(getComputedStyle(el).overflowX)) return null;" +
        "const box = el.getBoundingClientRect(); const rtl = getComputedStyle(el).direction === 'rtl';" +
        "const left = rtl ? box.right - el.clientWidth : box.left; const right = left + el.clientWidth;" +
        "const out = Array.from(el.querySelectorAll('*')).filter((e) => { const r = e.getBoundingClientRect(); return r.left < left - 0.5 || r.right > right + 0.5; });" +
        "return { scrollWidth: el.scrollWidth, clientWidth: el.clientWidth, out: out.slice(-6).map((e) => `${e.tagName}.${e.className} ${getComputedStyle(e).position} ${Math.round(e.getBoundingClientRect().left)}..${Math.round(e.getBoundingClientRect().right)} in ${Math.round(left)}..${Math.round(right)}`) };");
    assert(overflow === null, `the timeline scrolls sideways: ${JSON.stringify(overflow)}`);
}

const hasFocus = () => page.run("return document.hasFocus();");

try {
    const app = installApp();
    writeHelperScenario();
    const scenario = join(root, "scenario.json");
    writeFileSync(scenario, JSON.stringify({ runs: RUNS }));
    keyringPid = startKeyring(env);
    fake = (await startFakeApi(fakeApi, env, ["--conversation", "--scenario", scenario])).child;
    fakeUrl = env.QUORVEL_API_URL;
    ({ child: notifications } = await startReporting(fakeNotifications, [], env, (line) => notified.push(JSON.parse(line))));

    // Signed in, set up, with one project folder on this computer; two sessions of that folder on the service.
    const answers = invokeLines(invokeBinary, env, "auth_login", JSON.stringify({ email: "a@b.c", password: "pw" }),
        "setup_mark_seen", JSON.stringify({ what: "setup" }), "setup_mark_seen", JSON.stringify({ what: "notice" }),
        "workspace_create", JSON.stringify({ name: "Hero Shot" }));
    const workspace = JSON.parse(answers[3]);
    assert(workspace.id, `workspace_create answered ${answers[3]}`);
    await control("POST", "sessions", { title: "Crate props", workspace_id: workspace.id, device_id: null });
    await control("POST", "sessions", { title: "Hero shot lighting", workspace_id: workspace.id, device_id: null });

    await openApp(app, "en_US.UTF-8");
    const appWindow = xdotool(env, "search", "--onlyvisible", "--name", "^Quorvel$").split("\n").filter(Boolean)[0];
    if (appWindow && !(await hasFocus())) xdotool(env, "windowfocus", "--sync", appWindow);

    await check("a sent message shows at once and the reply streams in pieces", async () => {
        await openSession("Hero shot lighting");
        await send("Make the key light warmer and brighter");
        await waitFor("the message in the timeline", async () => (await text("[data-testid=user-message]")).includes("Make the key light warmer and brighter"), WAIT);
        // The reply shows piece by piece while the run streams (the fake holds it twice), marked as streaming.
        const shown = (count) => FIRST_REPLY.slice(0, count).join("").trim(); // Markdown drops the trailing space
        await waitFor("the first pieces of the reply", async () => (await lastAssistant())?.text === shown(2), WAIT);
        assert((await lastAssistant()).streaming, "the reply is not marked as streaming");
        await control("POST", "gates/first-reply-start");
        await waitFor("more of the reply", async () => (await lastAssistant())?.text === shown(4), WAIT);
        assert((await lastAssistant()).streaming, "the reply is not marked as streaming");
        await noSidewaysScroll();
        await page.shot("conversation-streaming-en.png");
        await control("POST", "gates/first-reply-half");
        assert(await page.present("[data-testid=session-status]"), "the header does not say the assistant is working");
    });

    await check("the step's approval card shows and Approve reaches the helper", async () => {
        await waitFor("the approval card", () => page.present("[data-testid=approval-card] [data-testid=approve]"), WAIT);
        assert((await lastAssistant()).text === FIRST_REPLY.join(""), `the reply before the step: ${JSON.stringify((await lastAssistant()).text)}`);
        assert(!(await lastAssistant()).streaming, "the reply still streams after the step began");
        const card = await text("[data-testid=approval-card]");
        assert(card.includes("Blender"), `card: ${card}`);
        assert(card.includes("9f2c4e7a1b3d") && !card.includes("9f2c4e7a1b3d5"), "the script's checksum is not shown cut to 12");
        assert(card.includes("light.data.energy = 1200"), "the script is not shown");
        const focused = await page.run("return document.activeElement?.dataset?.testid ?? null;");
        assert(focused !== "approve", "Approve took the focus by itself");
        await page.shot("conversation-approval-en.png");
        await page.click("[data-testid=approve]");
        const answer = await waitFor("the approval on the helper's input", () => helperRecord().find((entry) => {
            if (entry.event !== "stdin") return false;
            const line = JSON.parse(entry.line);
            return line.type === "approval" && line.request_id === APPROVAL_ID ? line : false;
        }), WAIT);
        const line = JSON.parse(answer.line);
        assert(line.approved === true && line.for_session === false, `approval line ${answer.line}`);
        // The helper no longer lists the request: the buttons go, the card waits for the step to move on.
        await waitFor("the buttons to go", async () => !(await page.present("[data-testid=approve]")), WAIT);
    });

    await check("after the approval the step finishes and the reply ends", async () => {
        await control("POST", "gates/approved");
        await waitFor("the finished step", async () => (await page.run(
            "return Array.from(document.querySelectorAll('[data-testid=step-row]'), (row) => row.dataset.status);")).includes("succeeded"), WAIT);
        assert(!(await page.present("[data-testid=approval-card]")), "the approval card stayed after the step moved on");
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")), WAIT);
        // Entries are drawn once the view has measured them, a moment after they arrive.
        const reply = await waitFor("the reply after the step", async () => {
            const last = await lastAssistant();
            return last?.text === FIRST_END.trim() ? last : null;
        }, WAIT);
        assert(!reply.streaming, "the reply is still marked as streaming");
        assert(await page.present("[data-testid=composer-send]"), "the composer did not come back to Send");
        const state = await fakeState();
        assert(state.runs[0].status === "completed", `run ${JSON.stringify(state.runs[0])}`);
        assert(state.runs[0].message.message === "Make the key light warmer and brighter", `sent ${JSON.stringify(state.runs[0].message)}`);
        await noSidewaysScroll();
        await page.shot("conversation-finished-en.png");
    });

    await check("no notification while the window has the focus", async () => {
        assert(await hasFocus(), "the window is not focused");
        assert(notified.length === 0, `notified: ${JSON.stringify(notified)}`);
    });

    await check("the session list's menu opens from the keyboard at the focused row and gives the focus back", async () => {
        const focusRow = "const row = Array.from(document.querySelectorAll('[data-testid=session-row]')).find((r) => r.textContent.includes('Crate props'));" +
            " row.focus(); return document.activeElement === row;";
        const rowHasFocus = "return document.activeElement?.dataset.testid === 'session-row' && document.activeElement.textContent.includes('Crate props');";
        // Real key presses through the window system, as the engine makes its own events for these keys.
        for (const key of ["shift+F10", "Menu"]) {
            assert(await page.run(focusRow), "the row did not take the focus");
            xdotool(env, "key", "--clearmodifiers", key);
            await waitFor(`the session menu after ${key}`, () => page.present("[data-testid=session-menu]"), WAIT);
            if (key === "Menu") await page.shot("conversation-session-menu-keyboard-en.png");
            xdotool(env, "key", "--clearmodifiers", "Escape");
            await waitFor(`the menu to close after ${key}`, async () => !(await page.present("[data-testid=session-menu]")), WAIT);
            await waitFor(`the focus back on the row after ${key}`, () => page.run(rowHasFocus), WAIT);
        }
    });

    await check("a library question is answered end to end", async () => {
        await send("Add a wooden table beside the crates");
        await waitFor("the library question", () => page.present("[data-testid=library-question]"), WAIT);
        const question = await text("[data-testid=library-question]");
        assert(question.includes(LIBRARY_QUERY) && question.includes("Poly Haven"), `question: ${question}`);
        await page.shot("conversation-library-question-en.png");
        await page.click("[data-testid=library-always]");
        await page.click("[data-testid=library-search]");
        await waitFor("the answered line", () => page.present("[data-testid=question-answered]"), WAIT);
        const state = await fakeState();
        const [answer, ...others] = state.library_answers;
        assert(others.length === 0 && answer.run_id === state.runs[1].id && answer.request_id === "assets-1" && answer.decision === "search",
            `answers ${JSON.stringify(state.library_answers)}`);
        await waitFor("the library's answer", async () => (await text("[data-testid=library-assets]")).includes("Weathered oak table"), WAIT);
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")), WAIT);
        // The ticked box remembered the choice for the project folder.
        const folders = JSON.parse(invokeLines(invokeBinary, env, "auth_restore", "{}", "workspace_list", "{}")[1]);
        const folder = folders.workspaces.find((w) => w.id === workspace.id);
        assert(folder?.assets === "always", `folder ${JSON.stringify(folder)}`);
    });

    await check("a run that ends while the window is in the background sends a notification", async () => {
        await send("Render a preview");
        await waitFor("the reply", async () => (await lastAssistant())?.text === "Rendering a preview of the shot.", WAIT);
        // Another window takes the focus.
        bystander = spawn("xmessage", ["-name", "bystander", "-geometry", "300x80+900+900", "Another program"], { env, stdio: "ignore" });
        const other = await waitFor("the other window", () => xdotool(env, "search", "--onlyvisible", "--name", "bystander").split("\n").filter(Boolean)[0], WAIT);
        xdotool(env, "windowfocus", "--sync", other);
        await waitFor("the app to lose the focus", async () => !(await hasFocus()), WAIT);
        assert(notified.length === 0, `notified early: ${JSON.stringify(notified)}`);
        await control("POST", "gates/background-end");
        const note = await waitFor("the notification", () => notified[0], WAIT);
        assert(note.app_name === "Quorvel" && note.summary === "Hero shot lighting" && note.body === "Finished", `notification ${JSON.stringify(note)}`);
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")), WAIT);
        assert(notified.length === 1, `notified: ${JSON.stringify(notified)}`);
        bystander.kill("SIGTERM");
        bystander = undefined;
    });

    await check("the conversation streams and ends in Arabic", async () => {
        await page.end();
        await openApp(app, "ar_EG.UTF-8");
        assert((await page.run("return document.documentElement.dir;")) === "rtl", "not right to left");
        await openSession("Hero shot lighting");
        // The earlier runs come back from the history.
        await waitFor("the earlier runs", async () => (await count("[data-testid=user-message]")) === 3, WAIT);
        await send("اجعل ضوء المفتاح أدفأ");
        await waitFor("the held reply", async () => (await lastAssistant())?.text === "سأجعل ضوء المفتاح أدفأ قليلاً", WAIT);
        assert((await lastAssistant()).streaming, "the reply is not marked as streaming");
        await page.shot("conversation-streaming-ar.png");
        await noSidewaysScroll();
        await control("POST", "gates/arabic-end");
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")) && !(await lastAssistant()).streaming, WAIT);
        await page.shot("conversation-finished-ar.png");
    });
    // The service's history gives each message's attachments and a running run's reply so far; neither may come
    // back twice after a restart.
    await check("after a restart a sent attachment stays sent, and a run's reply shows and copies once", async () => {
        await page.end();
        page = undefined;
        const crate = (await fakeState()).sessions.find((session) => session.title === "Crate props");
        const imported = JSON.parse(invokeLines(invokeBinary, env, "auth_restore", "{}", "attachment_import_bytes",
            JSON.stringify({ workspaceId: workspace.id, sessionId: crate.id, name: "crate-ref.png", dataBase64: PNG_1PX }))[1]);
        const attachmentId = imported.id;
        assert(attachmentId, `attachment_import_bytes answered ${JSON.stringify(imported)}`);
        await openApp(app, "en_US.UTF-8");
        await openSession("Crate props");
        await waitFor("the attachment ready to send", () => page.run(
            "return Array.from(document.querySelectorAll('[data-testid=attachment-chip]')).some((chip) => chip.dataset.state === 'ready');"), WAIT);
        await send("Use this crate as the reference");
        const partial = RESTART_REPLY.slice(0, 2).join("");
        await waitFor("the reply so far", async () => (await lastAssistant())?.text === partial, WAIT);
        const runsOf = async () => (await fakeState()).runs.filter((run) => run.session_id === crate.id);
        const [first] = await runsOf();
        assert(first.message.attachments?.map((a) => a.id).join() === attachmentId, `sent ${JSON.stringify(first.message)}`);

        // Closed and opened again while the run is still going.
        await page.end();
        await openApp(app, "en_US.UTF-8");
        await openSession("Crate props");
        await waitFor("the reply so far after the restart", async () => (await lastAssistant())?.text === partial, WAIT);
        assert((await count("[data-testid=assistant-message]")) === 1, `replies: ${await text("[data-testid=assistant-message]")}`);
        assert((await count("[data-testid=attachment-chip]")) === 0, "the sent attachment came back to the composer");
        await control("POST", "gates/restart-end");
        const whole = RESTART_REPLY.join("");
        await waitFor("the end of the run", async () => !(await page.present("[data-testid=session-status]")) && (await lastAssistant())?.text === whole, WAIT);
        assert((await count("[data-testid=assistant-message]")) === 1, `replies: ${await text("[data-testid=assistant-message]")}`);
        await page.shot("conversation-after-restart-en.png");

        await page.click("[data-testid=copy-transcript]");
        const clipboard = await waitFor("the transcript on the clipboard", () => {
            const read = spawnSync("xclip", ["-selection", "clipboard", "-o"], { env, encoding: "utf8", timeout: 5000 });
            return read.status === 0 && read.stdout.includes("Use this crate") && read.stdout;
        }, WAIT);
        assert(clipboard.split(partial).length === 2 && clipboard.includes(whole), `transcript ${JSON.stringify(clipboard)}`);

        // Nothing of the message sent before the restart is back in the composer (the kept copy of the layout held
        // what had been typed when it was kept, "Us", and handed it over as typed), and the next message goes without
        // the attachment already sent.
        const draft = await page.run("return document.querySelector('[data-testid=composer-field]').value;");
        assert(draft === "", `the composer after the restart holds ${JSON.stringify(draft)}`);
        await send("Now light it");
        await waitFor("the second run", async () => (await runsOf()).length === 2, WAIT);
        const [, second] = await runsOf();
        assert(!("attachments" in second.message), `sent again: ${JSON.stringify(second.message)}`);
        await waitFor("the end of the second run", async () => !(await page.present("[data-testid=session-status]")), WAIT);
    });

    await check("while a required update waits for a run, sending in another session is refused", async () => {
        await page.end();
        page = undefined;
        const trusted = trustedWrapper();
        assert(trusted, "no mount namespace to trust the test authority in (unshare -m)");
        proxy = await startTlsProxy(trusted, Number(new URL(fakeUrl).port));
        env.QUORVEL_API_URL = `https://127.0.0.1:${proxy.address().port}`;
        // Signed in again for the https service, where the app updates itself.
        // (Not through a synchronous child: the proxy answers from this script's own event loop.)
        const login = spawn(trusted.wrapper, [invokeBinary, "auth_login", JSON.stringify({ email: "a@b.c", password: "pw" })], { env, stdio: "ignore" });
        const loginCode = await new Promise((resolve) => login.on("exit", resolve));
        assert(loginCode === 0, `signing in over https failed (${loginCode})`);
        const [baking, turntable] = [
            await control("POST", "sessions", { title: "Bake the look", workspace_id: workspace.id, device_id: null }),
            await control("POST", "sessions", { title: "Turntable", workspace_id: workspace.id, device_id: null }),
        ];
        // Session ids read as the service's: UUIDs, which the attachment commands also accept.
        for (const session of [baking, turntable]) assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(session.id), `session id ${session.id}`);
        await openApp(app, "en_US.UTF-8", trusted.wrapper);
        await openSession(baking.title);
        await send("Bake the lighting for the look");
        await waitFor("the held run", async () => (await lastAssistant())?.text === "Baking the lighting.", WAIT);
        // The service refuses this version from now on: the next answer it gives says so.
        const refusal = { error: { message: "Update Quorvel to continue.", code: "APP_UPDATE_REQUIRED", details: [] } };
        const refused = await fetchAgain(`${fakeUrl}/fake/scripted-answers`, {
            method: "POST",
            body: JSON.stringify({ route: `GET /v1/sessions/${turntable.id}/history`, status: 426, body: refusal, repeat: 5 }),
        });
        assert(refused.ok, `the fake refused the script: ${refused.status}`);
        await openSession(turntable.title);
        await waitFor("the waiting notice", async () => (await text("[data-testid=update-waiting]")) === "An update is required. It installs when this run ends.", WAIT);
        assert(!(await page.present("[role=dialog]")), "the required-update dialog showed while a run is active");
        const runsBefore = (await fakeState()).runs.length;
        await send("Make a turntable of the hero");
        await waitFor("the refusal", async () => (await text("[data-sonner-toast]")).includes("Quorvel must update first."), WAIT);
        await page.shot("conversation-update-refused-en.png");
        const draft = await page.run("return document.querySelector('[data-testid=composer-field]').value;");
        assert(draft === "Make a turntable of the hero", `the draft ${JSON.stringify(draft)}`);
        assert((await fakeState()).runs.length === runsBefore, "a run was started in the other session");
        await control("POST", "gates/update-end");
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    // What the app logged about runs, to tell a stream that never came from a screen that never drew it.
    if (checks.failed > 0) {
        const lines = readLog().split("\n").filter((line) => /run|stream|event|warn|error/i.test(line));
        console.log(`app log (${lines.length} lines about runs):\n${lines.slice(-80).join("\n")}`);
    }
    if (page) await page.end().catch(() => {});
    driver?.kill("SIGTERM");
    bystander?.kill("SIGTERM");
    notifications?.kill("SIGTERM");
    proxy?.close();
    fake?.kill("SIGTERM");
    if (keyringPid) {
        try {
            process.kill(keyringPid, "SIGKILL");
        } catch {}
    }
    removeTree(root);
    removeTree(appFolder);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
