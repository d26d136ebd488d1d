// Conversation benchmark in the real application: a session of 2,000 items opened from the fake web API,
// scrolled programmatically, and typed into while a run streams 50 text deltas per second.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
//     node bench/conversation_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> [output.json]
//
// Reports, as JSON: the time from the timeline's answer to the painted last screen, the median and longest
// frame while scrolling the whole conversation, and the key-to-paint times in the composer while streaming.

import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { join } from "node:path";

import { SIGN_IN_TAKEN_OVER, childPids, freePort, privateEnvironment, removeTree, request, stopProcesses, waitFor } from "../tests/e2e/harness.mjs";

const [app, driverBinary, fakeApi, output] = process.argv.slice(2);
if (!app || !driverBinary || !fakeApi) {
    console.error("usage: conversation_bench.mjs <quorvel> <WebKitWebDriver> <quorvel-fake-api> [output.json]");
    process.exit(2);
}

const RUNS = 1000; // each run is a request and its answer: 2,000 items
const REPLAYED = 12;
// 60 s at 50 per second: long enough that the reply still streams while the keys are typed on a loaded machine.
const DELTAS = 3000;

// Run ids are UUIDs: the native side refuses to open an event stream for anything else, and a refused stream
// ends the run with an error notice before any text streams.
const runId = (i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`;
const LIVE_RUN = "11111111-2222-4333-8444-555555555555";

const markdown = (i) =>
    i % 4 === 0
        ? `Step ${i}: **checked** the scene.\n\n- cache \`/home/ana/Quorvel/Cliffs/cache_${i}.vdb\`\n- [notes](https://docs.test/${i})\n\n| pass | frames |\n|---|---|\n| fog | 1-${i} |`
        : i % 4 === 1
          ? `Here is the script:\n\n\`\`\`python\nnode = hou.node('/obj/fog_${i}')\nnode.parm('density').set(0.${i % 9})\n\`\`\``
          : `Adjusted the density of volume ${i} and saved [the scene](/home/ana/Quorvel/Cliffs/cliffs_v${i}.hip).`;

function scenarioFile(root) {
    const history = Array.from({ length: RUNS }, (_, i) => ({
        run_id: runId(i),
        status: "completed",
        outcome: null,
        user_message: `Request ${i}: make the fog thinner near the camera and keep the cliffs sharp.`,
        assistant_message: markdown(i),
    }));
    const session = { id: "s1", title: "Cliff fog", device_id: null, workspace_id: "w1", created_at: "2026-05-01T10:00:00Z" };
    const run = { id: LIVE_RUN, session_id: "s1", status: "running", outcome: null, created_at: "2026-05-01T10:00:00Z", finished_at: null };
    const event = (id, name, data) => `id: ${id}\nevent: ${name}\ndata: ${JSON.stringify({ version: 1, run_id: LIVE_RUN, data })}\n\n`;
    const live = Array.from({ length: DELTAS }, (_, i) => ({ data: event(i + 1, "assistant_delta", { text: `word${i} ` }), delay_ms: 20 }));
    live.push({ data: event(DELTAS + 1, "run_finished", { status: "completed" }) });
    const scenario = {
        answers: {
            "GET /v1/sessions": [{ body: [session], repeat: 200 }],
            "GET /v1/sessions/s1/history": [{ body: history, repeat: 5 }],
            "POST /v1/sessions/s1/messages": [{ body: run }],
            [`GET /v1/runs/${LIVE_RUN}`]: [{ body: { ...run, status: "completed" }, repeat: 5 }],
        },
        // The replays of the latest runs end at once; then the live run's stream.
        streams: [...Array.from({ length: REPLAYED }, () => []), live],
    };
    const file = join(root, "scenario.json");
    writeFileSync(file, JSON.stringify(scenario));
    return file;
}

// Total PSS of a process and its descendants, from /proc/<pid>/smaps_rollup.
function treePssKiB(pid) {
    let total = 0;
    for (const member of [pid, ...descendants(pid)]) {
        try {
            total += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${member}/smaps_rollup`, "utf8"))[1]);
        } catch {}
    }
    return total;
}
const descendants = (pid) => childPids(pid).flatMap((child) => [child, ...descendants(child)]);

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length === 0 ? null : sorted[Math.floor(sorted.length / 2)];
};
const round = (value) => (value === null ? null : Math.round(value * 10) / 10);

const { root, env, readLog } = privateEnvironment("quorvel-conversation-bench-");
let fake;
let driver;
let session;
let base;
let keyringPid;
const results = {};

try {
    const started = spawnSync("gnome-keyring-daemon", ["--unlock", "--components=secrets"], { env, input: "\n", encoding: "utf8" });
    for (const line of started.stdout?.split("\n") ?? []) {
        const match = /^([A-Z_]+)=(.*)$/.exec(line.trim());
        if (match) env[match[1]] = match[2];
    }
    keyringPid = Number(env.GNOME_KEYRING_PID) || undefined;

    fake = spawn(fakeApi, ["--port", "0", "--scenario", scenarioFile(root)], { env, stdio: ["ignore", "pipe", "inherit"] });
    const port = await new Promise((resolve, reject) => {
        let text = "";
        fake.stdout.on("data", (chunk) => {
            text += chunk;
            if (text.includes("\n")) resolve(Number(text.trim()));
        });
        fake.on("exit", (code) => reject(new Error(`the fake API ended (${code})`)));
    });
    env.QUORVEL_API_URL = `http://127.0.0.1:${port}`;

    const driverPort = await freePort();
    driver = spawn(driverBinary, [`--port=${driverPort}`], { env: { ...env, LANG: "en_US.UTF-8" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${driverPort}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok);
    session = await request(base, "POST", "/session", { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: app, args: ["--automation"] } } } });
    const s = `/session/${session.sessionId}`;
    await request(base, "POST", `${s}/timeouts`, { script: 120000 });
    const run = (script, args = []) => request(base, "POST", `${s}/execute/sync`, { script, args });
    const find = async (selector) => Object.values(await request(base, "POST", `${s}/element`, { using: "css selector", value: selector }))[0];
    const type = async (selector, text) => request(base, "POST", `${s}/element/${await find(selector)}/value`, { text });
    const present = (selector) => run("return document.querySelector(arguments[0]) !== null;", [selector]);

    // The main script's own form: typing into the page's copy could meet it as the take-over removes it.
    await waitFor("the sign-in screen", () => run(SIGN_IN_TAKEN_OVER), 30000);
    await type("#auth-email", "a@b.c");
    await type("#auth-password", "pw");
    await run("document.querySelector('[data-testid=sign-in] form').requestSubmit();");
    await waitFor("the session list", () => present("[data-testid=session-row]"), 20000);

    // Opening the session: from the timeline's answer to the painted last screen. The page watches for it
    // frame by frame and records the time; the driver only polls for the result.
    await run(`
        window.__opened = null;
        const started = performance.now();
        const check = () => {
            const answer = performance.getEntriesByName("quorvel-timeline-answer")[0];
            const el = document.querySelector("[data-testid=timeline]");
            const entries = el ? el.querySelectorAll("[data-entry-id]") : [];
            const last = entries[entries.length - 1];
            const atBottom = el && el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
            if (answer && last && last.childElementCount > 0 && atBottom) {
                requestAnimationFrame(() => requestAnimationFrame(() => {
                    window.__opened = { fromAnswer: performance.now() - answer.startTime, fromClick: performance.now() - started, items: answer.detail?.items ?? null };
                }));
            } else requestAnimationFrame(check);
        };
        document.querySelector("[data-testid=session-row]").click();
        requestAnimationFrame(check);`);
    results.openMs = await waitFor("the opened session", () => run("return window.__opened;"), 60000, 200);
    console.log(`opened: ${JSON.stringify(results.openMs)}`);
    // The memory of the app's process tree (the program, its web and network processes) with the session open.
    await sleep(1000);
    results.pssAfterOpenMiB = round(treePssKiB(childPids(driver.pid)[0]) / 1024);
    console.log(`PSS with the session open: ${results.pssAfterOpenMiB} MiB`);

    // Scrolling the whole conversation from the bottom to the top, a step each frame.
    await run(`
        window.__frames = null;
        const el = document.querySelector("[data-testid=timeline]");
        const frames = [];
        let last = 0;
        const step = () => {
            const now = performance.now();
            frames.push(now - last);
            last = now;
            if (el.scrollTop <= 0 || frames.length >= 400) { window.__frames = frames; return; }
            el.scrollTop -= 120;
            requestAnimationFrame(step);
        };
        requestAnimationFrame(() => { last = performance.now(); el.scrollTop -= 120; requestAnimationFrame(step); });`);
    results.scroll = await waitFor("the scroll", () => run("return window.__frames;"), 600000, 250);

    // Typing while the reply streams: each key's time from its event to the end of the first frame drawn after it.
    await type("[data-testid=composer-field]", "Thin the fog");
    await run("document.querySelector('[data-testid=composer-send]').click();");
    await waitFor("the streamed reply", () => run("return document.querySelector('[data-streaming]') !== null;"), 20000);
    await run(`
        window.__keyPaint = [];
        document.querySelector("[data-testid=composer-field]").addEventListener("keydown", (event) => {
            const at = event.timeStamp;
            // A task queued from the frame's animation callback runs once that frame is painted.
            requestAnimationFrame(() => setTimeout(() => window.__keyPaint.push(performance.now() - at), 0));
        });`);
    for (let i = 0; i < 30; i += 1) await type("[data-testid=composer-field]", "a");
    await waitFor("the key timings", () => run("return window.__keyPaint.length >= 30;"), 60000);
    const keyPaint = await run("return window.__keyPaint;");
    const stillStreaming = await run("return document.querySelector('[data-streaming]') !== null;");

    results.scrollFrames = results.scroll.length;
    results.scrollMedianMs = round(median(results.scroll));
    // The clock is coarse (whole milliseconds), so a frame on time reads 16 or 17: the mean over the run is exact.
    results.scrollMeanMs = round(results.scroll.reduce((sum, frame) => sum + frame, 0) / results.scroll.length);
    results.scrollMaxMs = round(Math.max(...results.scroll));
    delete results.scroll;
    results.keyToPaintMedianMs = round(median(keyPaint));
    results.keyToPaintMaxMs = round(Math.max(...keyPaint));
    results.streamingThroughout = stillStreaming;
    results.openMs = { fromAnswer: round(results.openMs.fromAnswer), fromClick: round(results.openMs.fromClick), items: results.openMs.items };
    console.log(JSON.stringify(results, null, 2));
    if (output) writeFileSync(output, JSON.stringify(results, null, 2) + "\n");
} catch (error) {
    console.log(`FAIL ${error.message}`);
    console.log(readLog().split("\n").filter((line) => /WARN|ERROR|crash/i.test(line)).slice(-15).join("\n"));
    process.exitCode = 1;
} finally {
    if (session) await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    const appPid = driver ? childPids(driver.pid)[0] : undefined;
    driver?.kill("SIGTERM");
    stopProcesses([appPid, keyringPid]);
    fake?.kill("SIGTERM");
    removeTree(root);
}
