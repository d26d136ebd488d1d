// The real helper program end to end in the real application, with the machine's Blender: signed in against the
// fake web API with a project folder, the app starts the bundled quorvel-executor, which connects to the fake
// executor service. The applications page lists this machine's Blender and its test passes; in a conversation on
// this computer an operation that changes the scene shows its approval card, Approve runs it in Blender, a
// second operation is denied and does not run, and a third allowed for the session lets the next run unasked.
//
//   node helper_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <blender>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session). Each case prints "ok" or "FAIL"; the exit
// code is the number of failed cases. Screenshots of the applications page and of the approval card are kept in
// the output folder.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
    assert,
    Checks,
    invokeCommands,
    openAppSession,
    privateEnvironment,
    removeTree,
    startFakeApi,
    startKeyring,
    stopProcesses,
    waitFor,
} from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, invokeBinary, blender] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !invokeBinary || !blender) {
    console.error("usage: helper_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-invoke> <blender>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env, readLog } = privateEnvironment("quorvel-helper-e2e-");
// The helper keeps its private folder under TMPDIR; a folder of the run's own keeps other runs' files apart.
env.TMPDIR = join(root, "tmp");
mkdirSync(env.TMPDIR, { mode: 0o700 });
const checks = new Checks();
const check = (name, body) => checks.check(name, body);

const SESSION_ID = "s-helper";
// Run ids are UUIDs; the app refuses to follow any other.
const RUN_ID = "7d3c2f4e-1b2a-4c5d-9e8f-0a1b2c3d4e5f";
// Blender starts, runs a script and writes a scene under load in well under this.
const BLENDER_MS = 240_000;

const blenderVersion = (() => {
    const answer = spawnSync(blender, ["--version"], { encoding: "utf8", env: { ...env, HOME: join(root, "home") } });
    const match = /Blender (\d+\.\d+(?:\.\d+)?)/.exec(answer.stdout ?? "");
    return match ? match[1] : null;
})();

// A script the assistant asks to run: it changes the scene, saves it in the project folder and leaves a note.
const changeScript = (name) =>
    [
        "import os",
        "import bpy",
        "bpy.ops.mesh.primitive_cube_add(size=1.5)",
        `bpy.context.active_object.name = "${name}"`,
        `bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath("${name}.blend"))`,
        `open("${name}.txt", "w").write(bpy.app.version_string)`,
        "",
    ].join("\n");

const operation = (requestId, name) => ({
    request_id: requestId,
    operation: "blender.run_python",
    session_id: SESSION_ID,
    arguments: { script: changeScript(name) },
});

// The run's events: the assistant asks for three changes, each waiting for the artist. The stream then stays
// open, as a service's does while its helper works.
function runStream() {
    let id = 0;
    const event = (name, data) => ({
        data: `id: ${++id}\nevent: ${name}\ndata: ${JSON.stringify({ version: 1, run_id: RUN_ID, data })}\n\n`,
    });
    const pieces = [event("run_started", {}), event("assistant_delta", { text: "I'll add the cube and save the shot." })];
    for (const [requestId, name] of [["r-approve", "ApprovedCube"], ["r-deny", "DeniedCube"], ["r-session", "SessionCube"]]) {
        pieces.push(event("tool_requested", { request_id: requestId, operation: "blender.run_python", arguments: { script: changeScript(name) } }));
        pieces.push(event("approval_required", { request_id: requestId, fraction: 0, message: "Waiting for approval" }));
    }
    for (let tick = 0; tick < 1200; tick += 1) pieces.push({ data: ": keep-alive\n\n", delay_ms: 500 });
    return pieces;
}

// The bundled helpers supervised for the project folder `workspaceId`.
function helperPids(workspaceId) {
    const listed = spawnSync("pgrep", ["-f", "-a", "resources/executor/quorvel-executor --control-stdio"], { encoding: "utf8" }).stdout;
    return listed.split("\n").filter((line) => line.includes(`--workspace-id ${workspaceId}`)).map((line) => Number(line.split(" ")[0]));
}

function alive(pid) {
    try {
        process.kill(pid, 0);
        return true;
    } catch {
        return false;
    }
}

let fake;
let keyringPid;
let page;
let projectPath;
let deviceId;

try {
    keyringPid = startKeyring(env);
    fake = await startFakeApi(fakeApi, env);

    // The project folder and this computer's registration, made the way the app makes them.
    const made = invokeCommands(invokeBinary, env, [
        ["auth_login", { email: "a@b.c", password: "pw" }],
        ["workspace_create", { name: "Helper Shot" }],
        ["setup_mark_seen", { what: "setup" }],
        ["device_ensure", { name: "E2E workstation" }],
    ]);
    const workspace = made[1];
    projectPath = workspace.path;
    deviceId = made[3].id;
    assert(typeof deviceId === "string" && deviceId !== "", `device_ensure answered ${JSON.stringify(made[3])}`);
    invokeCommands(invokeBinary, env, [
        ["auth_restore", {}],
        ["workspace_select", { id: workspace.id }],
        ["workspace_set_policy", { id: workspace.id, policy: "ask" }],
    ]);

    // The session of this computer and folder that the conversation cases open.
    const now = new Date().toISOString();
    const run = { id: RUN_ID, session_id: SESSION_ID, status: "running", outcome: null, created_at: now, finished_at: null };
    await fake.setAnswers({
        answers: {
            "GET /v1/sessions": { body: [{ id: SESSION_ID, title: "Helper shot", device_id: deviceId, workspace_id: workspace.id, created_at: now }] },
            [`GET /v1/sessions/${SESSION_ID}/history`]: { body: [] },
            [`POST /v1/sessions/${SESSION_ID}/messages`]: { body: run },
            [`GET /v1/runs/${RUN_ID}`]: { body: run },
        },
        streams: [runStream()],
    });

    page = await openAppSession(driverBinary, app, env, outputDir);

    await check("signed in with a project folder, the app starts the bundled helper and it connects", async () => {
        await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), 60000);
        const connection = await waitFor("the helper's connection", async () => {
            const list = await fake.executor("connections");
            return list.find((c) => c.device_id === deviceId);
        }, 120000, 250);
        assert(connection.hello.workspace_id === workspace.id, `connected for ${connection.hello.workspace_id}`);
        assert(connection.hello.applications.includes("blender"), `applications ${JSON.stringify(connection.hello.applications)}`);
        assert(connection.hello.operations.includes("blender.run_python"), `operations ${JSON.stringify(connection.hello.operations)}`);
        assert(helperPids(workspace.id).length === 1, "no bundled helper runs for the folder");
    });

    await check("the applications page lists this machine's Blender with its version", async () => {
        await page.click("[data-testid=nav-apps]");
        await waitFor("the Blender row", async () => (await page.attribute("[data-testid=app-row-blender]", "data-state")) === "ready", 60000);
        const text = await page.text("[data-testid=app-row-blender]");
        assert(blenderVersion !== null, "blender --version named no version");
        assert(text.includes(blenderVersion), `the row reads ${JSON.stringify(text)}, Blender is ${blenderVersion}`);
        // The ready marks of the computer and of Blender are painted, not transparent.
        const marks = await page.run(
            "return [...document.querySelectorAll('[data-testid=computer-card] .rounded-full, [data-testid=app-row-blender] .rounded-full')]" +
            ".map((e) => getComputedStyle(e).backgroundColor);");
        assert(marks.length === 2 && marks.every((colour) => !/^(transparent|rgba\(0, 0, 0, 0\))$/.test(colour)), `ready marks ${JSON.stringify(marks)}`);
        await page.shot("helper-apps-blender.png");
    });

    await check("Blender's application test passes in the app, its stages shown", async () => {
        // Every stage text the row shows while the test runs.
        await page.run(`
            window.__stages = [];
            const record = () => {
                const stage = document.querySelector("[data-testid=app-stage-blender]");
                const text = stage ? stage.textContent.trim() : null;
                if (text && window.__stages[window.__stages.length - 1] !== text) window.__stages.push(text);
            };
            window.__stageObserver = new MutationObserver(record);
            window.__stageObserver.observe(document.body, { childList: true, subtree: true, characterData: true });`);
        await page.click("[data-testid=app-row-blender] button[aria-haspopup=menu]");
        await waitFor("the row's menu", () => page.present("[role=menuitem]"), 10000);
        await page.clickText("[role=menuitem]", "Test");
        await waitFor("the test to start", () => page.present("[data-testid=app-stage-blender]"), 30000);
        await page.shot("helper-apps-blender-testing.png");
        await waitFor("the test to pass", async () => /Worked in \d+ s/.test(await page.text("[data-testid=app-row-blender]")), BLENDER_MS, 250);
        const stages = await page.run("window.__stageObserver.disconnect(); return window.__stages;");
        assert(stages.length >= 2, `stages seen: ${JSON.stringify(stages)}`);
        assert((await page.attribute("[data-testid=app-row-blender]", "data-state")) === "ready", "the row is no longer ready");
        const preview = join(env.TMPDIR, `quorvel-executor-${process.getuid()}`, "quorvel-app-test-previews", "blender.png");
        assert(existsSync(preview), `no preview at ${preview}`);
        console.log(`     stages: ${JSON.stringify(stages)}`);
        await page.shot("helper-apps-blender-passed.png");
    });

    await check("in the conversation on this computer, the computer card shows the helper connected", async () => {
        await page.click("[data-testid=nav-sessions]");
        await waitFor("the session row", () => page.present("[data-testid=session-row]"), 30000);
        await page.click("[data-testid=session-row]");
        await waitFor("the session", () => page.present(`[data-testid=session-view][data-session-id="${SESSION_ID}"]`), 30000);
        await waitFor("the computer card", async () => (await page.attribute("[data-testid=inspector-panel] [data-testid=computer-card]", "data-tone")) === "ok", 30000);
    });

    await check("an operation that changes the scene shows its approval card with the script", async () => {
        await page.type("[data-testid=composer-field]", "Add a cube to the shot and save it");
        await page.click("[data-testid=composer-send]");
        await waitFor("the steps awaiting approval", async () => (await page.count("[data-testid=approval-card]")) === 3, 60000);
        await fake.enqueue(operation("r-approve", "ApprovedCube"), deviceId);
        await waitFor("the approval buttons", () => page.present("[data-testid=approval-card] [data-testid=approve]"), 60000);
        const card = await page.text("[data-testid=approval-card]:has([data-testid=approve])");
        assert(card.includes("ApprovedCube"), `the card does not show the script: ${JSON.stringify(card)}`);
        assert(card.includes("Script that will run in Blender"), `the card names no application: ${JSON.stringify(card)}`);
        assert(/sha256 [0-9a-f]{12}/.test(card), `the card shows no SHA-256: ${JSON.stringify(card)}`);
        assert(!existsSync(join(projectPath, "ApprovedCube.txt")), "the script ran before it was approved");
        await page.shot("helper-approval-card.png");
    });

    await check("Approve runs the script in Blender, inside the project folder", async () => {
        await page.click("[data-testid=approval-card] [data-testid=approve]");
        const result = await waitFor("the operation's result", async () => (await fake.executor("results"))["r-approve"], BLENDER_MS, 250);
        assert(result.status === "succeeded", `result ${JSON.stringify(result)}`);
        const note = join(projectPath, "ApprovedCube.txt");
        assert(existsSync(note), "the script left no note in the project folder");
        assert(readFileSync(note, "utf8").startsWith(blenderVersion ?? "?"), `note ${readFileSync(note, "utf8")}`);
        assert(existsSync(join(projectPath, "ApprovedCube.blend")), "the changed scene was not saved");
        assert((await fake.executor("started")).includes("r-approve"), "the service was not told the script started");
        await waitFor("the approval buttons to go", async () => !(await page.present("[data-testid=approve]")), 15000);
    });

    await check("Deny answers the service and the second script does not run", async () => {
        await fake.enqueue(operation("r-deny", "DeniedCube"), deviceId);
        await waitFor("the second approval", () => page.present("[data-testid=approval-card] [data-testid=deny]"), 60000);
        const card = await page.text("[data-testid=approval-card]:has([data-testid=deny])");
        assert(card.includes("DeniedCube"), `the card shows another script: ${JSON.stringify(card)}`);
        await page.click("[data-testid=approval-card] [data-testid=deny]");
        const result = await waitFor("the denied result", async () => (await fake.executor("results"))["r-deny"], 60000, 250);
        assert(result.status === "denied", `result ${JSON.stringify(result)}`);
        assert(!existsSync(join(projectPath, "DeniedCube.txt")) && !existsSync(join(projectPath, "DeniedCube.blend")), "the denied script ran");
        assert(!(await fake.executor("started")).includes("r-deny"), "the service was told the denied script started");
        await waitFor("the approval buttons to go", async () => !(await page.present("[data-testid=deny]")), 15000);
    });

    await check("Allow for this session runs the script, and the session's next one runs without asking", async () => {
        await fake.enqueue(operation("r-session", "SessionCube"), deviceId);
        await waitFor("the third approval", () => page.present("[data-testid=approval-card] [data-testid=allow-session]"), 60000);
        await page.click("[data-testid=approval-card] [data-testid=allow-session]");
        const allowed = await waitFor("the allowed result", async () => (await fake.executor("results"))["r-session"], BLENDER_MS, 250);
        assert(allowed.status === "succeeded", `result ${JSON.stringify(allowed)}`);
        assert(existsSync(join(projectPath, "SessionCube.txt")), "the allowed script did not run");
        await fake.enqueue(operation("r-unasked", "UnaskedCube"), deviceId);
        const unasked = await waitFor("the unasked result", async () => (await fake.executor("results"))["r-unasked"], BLENDER_MS, 250);
        assert(unasked.status === "succeeded", `result ${JSON.stringify(unasked)}`);
        assert(existsSync(join(projectPath, "UnaskedCube.txt")), "the session's next script did not run");
        assert(!(await page.present("[data-testid=approve]")), "an approval was asked for again");
    });

    await check("the helper ends with the app", async () => {
        const helpers = helperPids(workspace.id);
        assert(helpers.length === 1, `helpers running: ${helpers.length}`);
        // SIGTERM, as a desktop session ends the app.
        process.kill(page.pid, "SIGTERM");
        await waitFor("the app to end", () => !alive(page.pid), 30000);
        await waitFor("the helper to end", () => !alive(helpers[0]), 15000);
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (checks.failed > 0) console.log(readLog().split("\n").filter((line) => /WARN|ERROR|helper|executor/i.test(line)).slice(-30).join("\n"));
    await page?.close();
    stopProcesses([keyringPid]);
    fake?.stop();
    removeTree(root);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
