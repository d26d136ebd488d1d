// What a screen reader hears of a conversation in the real application: the accessibility bus on (as a desktop
// with a screen reader has it), a listener that takes what the application reports of its live regions (text
// inserted, children added, their live attributes) without ever walking its tree, and a run streamed by the fake
// web API: the run's start, a reply with Markdown marks, a step that waits for approval, its end and the final
// reply. Five fresh starts in English and five in Arabic; each must be heard whole, every line once and in order,
// and nothing of what the session opened with (the earlier starts' runs, in its history).
//
//   node heard_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke>
//       <quorvel-fake-helper> <e2e_live_listener>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session): the accessibility bus is started on that
// session bus as a desktop starts it. Each case prints "ok" or "FAIL"; the exit code is the number of failed cases.
// QUORVEL_E2E_HEARD_RUNS sets the starts per language (5).

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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
    waitFor,
} from "./harness.mjs";

const [appBinary, driverBinary, outputDir, fakeApi, invokeBinary, fakeHelper, listenerBinary] = process.argv.slice(2);
if (!appBinary || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !fakeHelper || !listenerBinary) {
    console.error("usage: heard_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <quorvel-fake-helper> <e2e_live_listener>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });
const RUNS = Number(process.env.QUORVEL_E2E_HEARD_RUNS ?? 5);
const WAIT = 45000; // the machine may be busy with other builds

const locales = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "web", "src", "i18n", "locales");
const table = (language) => JSON.parse(readFileSync(join(locales, `${language}.json`), "utf8"));
const fill = (text, values) => text.replace(/\{\{(\w+)\}\}/g, (_, name) => values[name]);

const { root, env } = privateEnvironment("quorvel-heard-e2e-");
delete env.QUORVEL_PORTAL_URL;
// A desktop whose screen reader is on: the toolkit and the web engine report to the accessibility bus.
delete env.NO_AT_BRIDGE;
const checks = new Checks();

// The replies of start `n`, in its language: the text streamed in pieces (with marks), and the words heard.
const REPLIES = {
    en: (n) => ({
        pieces: [`Take ${n}: here is `, "**the key", " light** warmer, ", "with `bpy.ops` now."],
        heard: `Take ${n}: here is the key light warmer, with bpy.ops now.`,
        end: ` Saved take ${n}.`,
    }),
    ar: (n) => ({
        pieces: [`المحاولة ${n}: `, "**ضوء المفتاح**", " أدفأ الآن مع ", "`bpy.ops`."],
        heard: `المحاولة ${n}: ضوء المفتاح أدفأ الآن مع bpy.ops.`,
        end: ` حُفظت المحاولة ${n}.`,
    }),
};
const SCRIPT = "import bpy\nbpy.data.objects['Key'].data.energy = 1200";
const requestId = (language, n) => `req-${language}-${n}`;

function serviceRun(language, n) {
    const reply = REPLIES[language](n);
    const id = requestId(language, n);
    return [
        { event: "run_started", data: {} },
        ...reply.pieces.map((text) => ({ event: "assistant_delta", data: { text }, delay_ms: 150 })),
        { event: "tool_requested", data: { request_id: id, operation: "blender.run_python", arguments: { script: SCRIPT, file: "scenes/hero.blend" }, timeout_seconds: 600 }, delay_ms: 200 },
        { event: "approval_required", data: { request_id: id, fraction: 0, message: "Waiting for approval", phase: "awaiting_approval" } },
        { hold: `approved-${id}` },
        { event: "tool_progress", data: { request_id: id, fraction: 0.5, message: "Running in Blender", phase: "running" }, delay_ms: 200 },
        { event: "tool_result", data: { request_id: id, data: { summary: "Key light energy set to 1200 W", output: { status: "OK" } } }, delay_ms: 300 },
        { event: "assistant_delta", data: { text: reply.end }, delay_ms: 200 },
        { event: "run_finished", data: { status: "completed" }, delay_ms: 200 },
    ];
}

// The lines start `n` must be heard, in order, as the page draws its step ("Run …" while it waits, "Ran …" done).
function expectedLines(language, n) {
    const texts = table(language);
    const reply = REPLIES[language](n);
    const label = (form) => fill(texts["qo.activity.inApp"], { title: fill(texts[`qo.activity.${form}.runOperation`], { name: "run python" }), app: "Blender" });
    return [
        texts["qo.session.working"],
        reply.heard,
        fill(texts["qo.announce.approval"], { step: label("plain") }),
        fill(texts["qo.announce.stepEnded"], { step: label("done"), status: texts["qo.tool.status.succeeded"] }),
        reply.end.trim(),
    ];
}

// The listener's reports, each {ms, kind, role, live, text}, as they come.
let listener;
const reports = [];
function startListener() {
    listener = spawn(listenerBinary, [], { env, stdio: ["pipe", "pipe", "inherit"] });
    let text = "";
    let ready;
    const started = new Promise((resolve) => (ready = resolve));
    listener.stdout.on("data", (chunk) => {
        text += chunk;
        let end;
        while ((end = text.indexOf("\n")) >= 0) {
            const report = JSON.parse(text.slice(0, end));
            text = text.slice(end + 1);
            if (report.ready) ready();
            else reports.push(report);
        }
    });
    listener.on("exit", (code) => ready?.(code));
    return started;
}

// What a screen reader says from the reports: the text added inside a live region, one line per added line (the
// child's own text when a child is added; the words when text is inserted, the placeholder of an added child
// left out).
function heardFrom(list) {
    const lines = [];
    for (const report of list) {
        if (report.live === null) continue;
        const words = report.text.replace(/\uFFFC/g, "").trim();
        if (words !== "") lines.push(...words.split("\n"));
    }
    return lines;
}

let fake;
let keyringPid;
let driver;
let page;

async function control(method, path, body) {
    const response = await fetch(`${env.QUORVEL_API_URL}/fake/conversation/${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: method === "GET" ? undefined : JSON.stringify(body ?? {}),
    });
    assert(response.ok, `${method} ${path}: ${response.status}`);
    return response.json();
}

async function openApp(app, locale) {
    driver?.kill("SIGTERM");
    const started = await startWebDriver(driverBinary, env, locale);
    driver = started.driver;
    page = await openDriverSession(started.base, app, driver.pid, (name) => screenshot(env, outputDir, name));
    await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), WAIT);
}

const text = (selector) => page.run("return Array.from(document.querySelectorAll(arguments[0]), (e) => e.textContent).join('\\n');", [selector]);

async function openSession(title) {
    await waitFor(`the session "${title}" in the sidebar`, () => page.run(
        "return Array.from(document.querySelectorAll('[data-testid=session-row]')).some((row) => row.textContent.includes(arguments[0]));", [title]), WAIT);
    await page.run("Array.from(document.querySelectorAll('[data-testid=session-row]')).find((row) => row.textContent.includes(arguments[0])).click();", [title]);
    await waitFor("the session view", async () => (await text("[data-testid=session-title]")) === title, WAIT);
    await waitFor("the live composer", () => page.run(
        "const field = document.querySelector('[data-testid=composer-field]');" +
        "return !!field && field.checkVisibility({ visibilityProperty: true, opacityProperty: true });"), WAIT);
}

async function send(message) {
    await page.type("[data-testid=composer-field]", message);
    await waitFor("the draft", async () => (await page.run("return document.querySelector('[data-testid=composer-field]').value;")) === message, 10000);
    await page.type("[data-testid=composer-field]", "\uE007"); // Enter
}

const lastAssistant = () => page.run(
    "const all = document.querySelectorAll('[data-testid=assistant-message]'); const last = all[all.length - 1];" +
    "return last ? { text: last.textContent, streaming: last.dataset.streaming === 'true' } : null;");

// One start: the app opened fresh, the session opened, a message sent and its run streamed to its end. Answers
// what was heard from the message on and what the page's live region held.
async function oneStart(app, language, n, earlier) {
    const locale = language === "ar" ? "ar_EG.UTF-8" : "en_US.UTF-8";
    const before = reports.length;
    await openApp(app, locale);
    await openSession("Hero shot lighting");
    const opened = reports.length;
    await send(language === "ar" ? `اجعل الضوء أدفأ ${n}` : `Warm the key light, take ${n}`);
    await waitFor("the approval card", () => page.present("[data-testid=approval-card]"), WAIT);
    await control("POST", `gates/approved-${requestId(language, n)}`);
    await waitFor("the end of the run", async () =>
        !(await page.present("[data-testid=session-status]")) && (await lastAssistant())?.text === REPLIES[language](n).end.trim(), WAIT);
    const expected = expectedLines(language, n);
    // Every line of the run, or the listener's whole account of it when they do not all come.
    await waitFor("the run's lines on the accessibility bus", () => heardFrom(reports.slice(opened)).length >= expected.length, 15000).catch(() => {});
    const region = await page.run("return Array.from(document.querySelectorAll('[data-testid=conversation-announcer] > *'), (p) => p.textContent);");
    await page.end();
    page = undefined;
    const heard = heardFrom(reports.slice(opened));
    const result = { n, language, expected, heard, region, eventsBeforeSession: opened - before, eventsOfRun: reports.length - opened };
    if (process.env.QUORVEL_E2E_HEARD_DUMP) console.log(JSON.stringify({ ...result, reports: reports.slice(before) }));
    // What earlier starts said is in this session's history: none of it may be said again.
    result.repeated = heard.filter((line) => earlier.includes(line) && !expected.includes(line));
    return result;
}

try {
    keyringPid = startKeyring(env);
    assert(existsSync(listenerBinary), `no listener at ${listenerBinary}`);
    const scenario = join(root, "scenario.json");
    const runs = ["en", "ar"].flatMap((language) => Array.from({ length: RUNS }, (_, i) => serviceRun(language, i + 1)));
    writeFileSync(scenario, JSON.stringify({ runs }));
    fake = (await startFakeApi(fakeApi, env, ["--conversation", "--scenario", scenario])).child;
    // The helper is connected with Blender at every start; the approvals are answered through the service.
    const appFolder = join(root, "app");
    const app = appWithFakeHelper(appBinary, fakeHelper, appFolder, {
        runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", ["blender"], 2] }, { await: "never", timeout_ms: 3_600_000 }] }],
    });
    const answers = invokeLines(invokeBinary, env, "auth_login", JSON.stringify({ email: "a@b.c", password: "pw" }),
        "setup_mark_seen", JSON.stringify({ what: "setup" }), "setup_mark_seen", JSON.stringify({ what: "notice" }),
        "workspace_create", JSON.stringify({ name: "Hero Shot" }));
    const workspace = JSON.parse(answers[3]);
    assert(workspace.id, `workspace_create answered ${answers[3]}`);
    await control("POST", "sessions", { title: "Hero shot lighting", workspace_id: workspace.id, device_id: null });
    const listening = await startListener();
    assert(listening === undefined, `the listener ended (${listening}): no accessibility bus`);

    const said = [];
    for (const language of ["en", "ar"]) {
        await checks.check(`every line of a run is heard once, in order, and nothing the session opened with, in ${language} (${RUNS} starts)`, async () => {
            const faults = [];
            for (let n = 1; n <= RUNS; n++) {
                const result = await oneStart(app, language, n, said);
                said.push(...result.expected);
                const ok = JSON.stringify(result.heard) === JSON.stringify(result.expected);
                console.log(`  ${language} start ${n}: ${ok ? "heard whole" : result.heard.length === 0 ? "SILENT" : "heard wrong"} ` +
                    `(${result.eventsBeforeSession} reports before the session opened, ${result.eventsOfRun} after)`);
                if (!ok) faults.push(`start ${n} heard ${JSON.stringify(result.heard)}, the page said ${JSON.stringify(result.region)}, expected ${JSON.stringify(result.expected)}`);
                if (result.repeated.length > 0) faults.push(`start ${n} said again what the session opened with: ${JSON.stringify(result.repeated)}`);
            }
            assert(faults.length === 0, `${faults.length} of ${RUNS} starts:\n    ${faults.join("\n    ")}`);
        });
    }
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (page) await page.end().catch(() => {});
    driver?.kill("SIGTERM");
    listener?.stdin.end();
    listener?.kill("SIGTERM");
    fake?.kill("SIGTERM");
    if (keyringPid) {
        try {
            process.kill(keyringPid, "SIGKILL");
        } catch {}
    }
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
