// Applications on this computer in the real application, with the fake helper installed as the bundled helper and
// the fake web API: a new account opens the first-run setup, which lists Blender from the helper row by row, tests
// it stage by stage with its preview and opens the first session; the applications page shows Blender with its
// icon, turns it off and on and chooses a version; "Set up your apps…" in the application menu opens the setup
// again. Screenshots of the setup and the page in en, fr and ar stay in the output folder.
//
//   node apps_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-fake-helper> <quorvel-app-icon>
//
// Run under a display and a session bus (xvfb-run -a dbus-run-session): the sign-in keeps its token in a Secret
// Service started here. Each case prints "ok" or "FAIL"; the exit code is the number of failed cases.

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import {
    assert,
    Checks,
    SIGN_IN_TAKEN_OVER,
    childPids,
    endProcess,
    driverPage,
    freePort,
    installApp,
    privateEnvironment,
    removeTree,
    request,
    startFakeApi,
    startKeyring,
    stopProcesses,
    waitFor,
    xdotool,
} from "./harness.mjs";

const [app, driverBinary, outputDir, fakeApi, fakeHelper, iconTool] = process.argv.slice(2);
if (!app || !driverBinary || !outputDir || !fakeApi || !fakeHelper || !iconTool) {
    console.error("usage: apps_e2e.mjs <quorvel> <WebKitWebDriver> <output folder> <quorvel-fake-api> <quorvel-fake-helper> <quorvel-app-icon>");
    process.exit(2);
}
mkdirSync(outputDir, { recursive: true });

const { root, env } = privateEnvironment("quorvel-apps-e2e-");
delete env.QUORVEL_PORTAL_URL;
const checks = new Checks();
const check = (name, body) => checks.check(name, body);
const messages = (language) => JSON.parse(readFileSync(new URL(`../../web/src/i18n/locales/${language}.json`, import.meta.url), "utf8"));
const en = messages("en");

const EMAIL = "rin@northlight-studio.com";
const PASSWORD = "Sup3r-Secret-pass";
const CODE = "123456"; // The one code the fake API accepts.

// The installation: the app with the fake helper as its bundled helper and the real icon tool.
const installed = installApp(app, join(root, "install"), {
    "executor/quorvel-executor": fakeHelper,
    "tools/quorvel-app-icon": iconTool,
});
const helperFolder = join(root, "install", "resources", "executor");
const helperRecord = () => (existsSync(join(helperFolder, "record.jsonl"))
    ? readFileSync(join(helperFolder, "record.jsonl"), "utf8").trim().split("\n").map((line) => JSON.parse(line))
    : []);

// Two Blender versions on disk; running either would leave a marker, which the app must never do.
const blender42 = join(root, "apps", "blender-4.2", "blender");
const blender41 = join(root, "apps", "blender-4.1", "blender");
for (const program of [blender42, blender41]) {
    mkdirSync(join(program, ".."), { recursive: true });
    writeFileSync(program, `#!/bin/sh\ntouch ${join(root, "ran")}\n`, { mode: 0o755 });
}
// Its desktop entry and icon, where the icon tool looks for them.
const applications = join(env.XDG_DATA_HOME, "applications");
const icons = join(env.XDG_DATA_HOME, "icons", "hicolor", "64x64", "apps");
mkdirSync(applications, { recursive: true });
mkdirSync(icons, { recursive: true });
writeFileSync(join(applications, "blender.desktop"), `[Desktop Entry]\nType=Application\nName=Blender\nExec=${blender42} %f\nIcon=blender\n`);
const drawn = spawnSync("convert", ["-size", "64x64", "xc:none", "-fill", "#e87d0d", "-draw", "circle 32,32 32,4",
    "-fill", "#265787", "-draw", "circle 32,32 32,20", join(icons, "blender.png")]);
assert(drawn.status === 0, `convert failed: ${drawn.stderr}`);
// The scene the test "made".
const preview = join(root, "renders", "quorvel-app-test-previews", "blender.png");
mkdirSync(join(preview, ".."), { recursive: true });
spawnSync("convert", ["-size", "320x180", "gradient:#4b6cb7-#182848", "-fill", "#f0a030", "-draw", "circle 160,95 160,40", preview]);
assert(existsSync(preview), "no preview image");

const install = (executable, version) => ({ version, executable, location: executable, source: "standard", supported: true });
// Every supported application, as the helper lists them; only Blender is installed.
const searched = ["/opt", join(root, "apps")];
const missing = (id, name, vendor) => ({ id, name, vendor, installs: [], searched });
const listing = {
    apps: [
        missing("maya", "Maya", "Autodesk"),
        { id: "blender", name: "Blender", vendor: "Blender Foundation", installs: [install(blender42, "4.2"), install(blender41, "4.1")], searched },
        missing("houdini", "Houdini", "SideFX"),
        missing("nuke", "Nuke", "Foundry"),
        missing("unreal", "Unreal Engine", "Epic Games"),
    ],
};
const out = (value) => ({ out: typeof value === "string" ? value : JSON.stringify(value) });
const stage = (name) => [out({ event: "progress", stage: name }), { sleep_ms: 900 }];
writeFileSync(join(helperFolder, "scenario.json"), JSON.stringify({
    modes: {
        version: { steps: [out("Quorvel helper"), out({ version: "2.0.1", commit: "c0ffee1234567890", catalog_digest: "d0", commands: ["apps", "apps.check", "apps.test"] })] },
        // Slow enough for the setup to be watched before the first row appears.
        apps: { steps: [out("scanning"), { sleep_ms: 1500 }, { listing }] },
        apps_test: {
            steps: [...stage("starting_app"), ...stage("building_scene"), ...stage("saving"), ...stage("checking"),
                out({ event: "result", ok: true, version: "4.2", seconds: 3.62, preview })],
        },
    },
    // The helper started for the project folder connects and stays until asked to stop.
    runs: [{ steps: [{ control: ["starting"] }, { control: ["connected", ["blender"], 4] }] }],
}));

let keyringPid;
let fake;
let driver;
let base;
let session;
let appPid;

async function startDriver(locale) {
    if (driver) {
        driver.kill("SIGTERM");
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once("exit", resolve)));
    }
    const port = await freePort();
    driver = spawn(driverBinary, [`--port=${port}`], { env: { ...env, LANG: locale, LC_ALL: "", LC_MESSAGES: "" }, stdio: ["ignore", "inherit", "inherit"] });
    base = `http://127.0.0.1:${port}`;
    await waitFor("the driver", async () => (await fetch(`${base}/status`)).ok, 20000);
}

async function openApp() {
    session = await request(base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: installed, args: ["--automation"] } } },
    });
    appPid = childPids(driver.pid)[0];
    const page = driverPage(base, session.sessionId, { env, outputDir });
    await waitFor("the page", async () => (await request(base, "GET", `${page.s}/url`)).startsWith("quorvel://localhost/"), 30000, 50);
    return page;
}

async function endApp() {
    const pid = appPid;
    await endProcess(pid, "the app", 20000);
    appPid = undefined;
    await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    session = undefined;
}

// The rows of the setup's first step, in order, once each leaves "looking", with when it did.
const WATCH_REVEAL = `
    window.__revealed = [];
    const seen = new Set();
    const look = () => {
        for (const row of document.querySelectorAll("[data-testid^=setup-app-]")) {
            if (row.dataset.state !== "looking" && !seen.has(row.dataset.testid)) {
                seen.add(row.dataset.testid);
                window.__revealed.push([row.dataset.testid, performance.now()]);
            }
        }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });
    look();
    return true;`;
// Every text the setup's test line shows, in order.
const WATCH_TEST = `
    window.__testTexts = [];
    const note = () => {
        const line = document.querySelector("[data-testid=setup-test]");
        const text = line ? line.innerText.trim() : "";
        if (text && window.__testTexts[window.__testTexts.length - 1] !== text) window.__testTexts.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    return true;`;
// Whatever scrolls sideways in the window, with what sticks out of it: nothing should.
const SIDEWAYS = `
    const found = [];
    for (const scroller of document.querySelectorAll("*")) {
        if (!["auto", "scroll"].includes(getComputedStyle(scroller).overflowX) || scroller.scrollWidth <= scroller.clientWidth) continue;
        const box = scroller.getBoundingClientRect();
        const out = [...scroller.querySelectorAll("*")].filter((e) => {
            const r = e.getBoundingClientRect();
            return r.width > 0 && (r.left < box.left - 1 || r.right > box.right + 1);
        }).slice(0, 4).map((e) => e.tagName + "." + e.className.toString().slice(0, 60) + " [" + Math.round(e.getBoundingClientRect().left) + "," + Math.round(e.getBoundingClientRect().right) + "]");
        found.push(scroller.tagName + "." + scroller.className.toString().slice(0, 40) + " " + scroller.scrollWidth + ">" + scroller.clientWidth + " [" + Math.round(box.left) + "," + Math.round(box.right) + "]: " + out.join("; "));
    }
    return found;`;
const storedFolders = () => {
    const file = join(env.XDG_DATA_HOME, "com.quorvel.desktop", "workspaces.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
};

// "Set up your apps…" through the real menu bar: F10 opens the first menu, Left wraps to Help, whose only item
// is chosen with Return.
async function openSetupFromMenu() {
    const windows = xdotool(env, "search", "--onlyvisible", "--pid", String(appPid)).split("\n").filter(Boolean);
    assert(windows.length > 0, "no window of the app");
    xdotool(env, "windowfocus", "--sync", windows[0]);
    for (const key of ["F10", "Left", "Down", "Return"]) {
        xdotool(env, "key", key);
        await sleep(400);
    }
}

async function signUp(page) {
    const mode = () => page.run("const e = document.querySelector('[data-testid=sign-in]'); return e && e.dataset.mode;");
    await waitFor("the sign-in screen", async () => (await mode()) === "sign-in" && (await page.run(SIGN_IN_TAKEN_OVER)), 40000);
    await page.click("[data-testid=sign-in] form > button[type=button]");
    await waitFor("register mode", async () => (await mode()) === "register");
    await page.type("#auth-email", EMAIL);
    await page.type("#auth-password", PASSWORD);
    await page.click("[data-testid=sign-in] button[type=submit]");
    await waitFor("verify mode", async () => (await mode()) === "verify", 20000);
    await page.type("#auth-code", CODE);
}

const rowState = (page, id) => page.run("const r = document.querySelector(arguments[0]); return r && r.dataset.state;", [`[data-testid=app-row-${id}]`]);

try {
    keyringPid = startKeyring(env);
    fake = await startFakeApi(fakeApi, env, ["--sessions"]);
    await startDriver("en_US.UTF-8");
    let page = await openApp();

    await check("a new account without sessions opens the setup", async () => {
        await signUp(page);
        await waitFor("the setup", () => page.present("[data-testid=setup-screen]"), 30000);
        await page.run(WATCH_REVEAL);
        assert(!(await page.present("[data-testid=three-panel-layout]")), "the layout shows behind the setup");
    });

    await check("step 1 lists Blender from the helper, row by row", async () => {
        await waitFor("every row", async () => {
            const states = await page.run("return [...document.querySelectorAll('[data-testid^=setup-app-]')].map((r) => r.dataset.testid + '=' + r.dataset.state);");
            if (states.length === 5 && states.every((state) => !state.endsWith("=looking"))) return true;
            throw new Error(states.join(" "));
        }, 40000);
        const revealed = await page.run("return window.__revealed;");
        const order = revealed.map(([id]) => id.replace("setup-app-", ""));
        assert(JSON.stringify(order) === JSON.stringify(["maya", "blender", "houdini", "nuke", "unreal"]), `order ${order}`);
        const times = revealed.map(([, at]) => at);
        assert(times.every((at, i) => i === 0 || at - times[i - 1] >= 40), `rows appeared together: ${times.map(Math.round)}`);
        assert((await rowStateOf(page, "setup-app-blender")) === "ready", "Blender is not ready");
        assert((await rowStateOf(page, "setup-app-maya")) === "not_found", "Maya is not 'not found'");
        const blender = await page.text("[data-testid=setup-app-blender]");
        assert(blender.includes("Blender 4.2"), `Blender's row: ${blender}`);
        assert(helperRecord().some((entry) => entry.event === "start" && entry.argv.slice(1).join(" ") === "apps"), "the helper was not asked for its apps");
        await page.shot("apps-setup-en.png");
    });

    await check("step 3 runs the test stage by stage and shows the preview", async () => {
        await page.click("[data-testid=setup-next]");
        await waitFor("step 2", () => page.present("[data-testid=setup-screen][data-step='1']"));
        await page.click("[data-testid=setup-next]");
        await waitFor("step 3", () => page.present("[data-testid=setup-screen][data-step='2']"));
        await page.run(WATCH_TEST);
        const button = en["qo.setup.try.button"].replace("{{app}}", "Blender");
        await page.run("[...document.querySelectorAll('[data-testid=setup-screen] button')].find((b) => b.innerText.trim() === arguments[0]).click(); return true;", [button]);
        await waitFor("the preview", () => page.run(
            "const img = document.querySelector('[data-testid=setup-preview]'); return img !== null && img.complete && img.naturalWidth === 320;"), 40000);
        const texts = await page.run("return window.__testTexts;");
        const stages = ["starting_app", "building_scene", "saving", "checking"].map((name) => en[`qo.apps.stage.${name}`].replace("{{app}}", "Blender"));
        const shown = stages.map((text) => texts.indexOf(text));
        assert(shown.every((index, i) => index >= 0 && (i === 0 || index > shown[i - 1])), `stages shown: ${JSON.stringify(texts)}`);
        const passed = await page.text("[data-testid=setup-test]");
        assert(passed.includes("4"), `the test line: ${passed}`);
        const test = helperRecord().find((entry) => entry.event === "start" && entry.argv.includes("--test"));
        assert(test && test.argv.slice(1).join(" ") === "apps --test blender --timeout 300", `test arguments ${JSON.stringify(test?.argv)}`);
        await page.shot("apps-setup-test-en.png");
    });

    await check("Start working opens the first session", async () => {
        await page.click("[data-testid=setup-start]");
        await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), 30000);
        assert(!(await page.present("[data-testid=setup-screen]")), "the setup is still open");
        const current = await waitFor("the first session, open", () => page.run(
            "const r = document.querySelector('[data-testid=session-row][aria-current=page]'); return r && r.innerText;"), 20000);
        assert(current.includes(en["qo.setup.firstSession"]), `the open session: ${current}`);
        const folders = storedFolders();
        assert((folders.workspaces ?? []).length === 1, `project folders ${JSON.stringify(folders.workspaces)}`);
    });

    await check("the applications page shows Blender with its icon", async () => {
        await page.click("[data-testid=nav-apps]");
        await waitFor("Blender ready", async () => (await rowState(page, "blender")) === "ready", 30000);
        await waitFor("Blender's icon", () => page.run(
            "const img = document.querySelector('[data-testid=app-icon-blender]'); return img !== null && img.complete && img.naturalWidth === 64;"), 30000);
        await waitFor("the helper connected", () => page.present("[data-testid=computer-card][data-state=ready]"), 40000);
        await page.shot("apps-page-en.png");
        assert((await page.run(SIDEWAYS)).length === 0, "the page scrolls sideways");
        const computers = await waitFor("this computer in the list", () => page.run(
            "const rows = [...document.querySelectorAll('[data-testid=your-computers] li')].map((li) => li.innerText); return rows.length > 0 ? rows : null;"), 20000);
        assert(computers.length === 1 && computers[0].includes(en["qo.apps.computers.thisOne"]), `computers ${JSON.stringify(computers)}`);
    });

    await check("Blender turns off and on again", async () => {
        await page.click(`[aria-label="${en["qo.apps.more"].replace("{{app}}", "Blender")}"]`);
        await waitFor("the row's menu", () => page.present("[role=menuitem]"), 10000);
        await page.run("[...document.querySelectorAll('[role=menuitem]')].find((m) => m.innerText.trim() === arguments[0]).click(); return true;", [en["qo.apps.turnOff"]]);
        await waitFor("Blender off", async () => (await rowState(page, "blender")) === "off", 20000);
        assert((storedFolders().applications_off ?? []).includes("blender"), "turning off was not stored");
        await page.run("[...document.querySelectorAll('[data-testid=app-row-blender] button')].find((b) => b.innerText.trim() === arguments[0]).click(); return true;", [en["qo.apps.turnOn"]]);
        await waitFor("Blender on", async () => (await rowState(page, "blender")) === "ready", 20000);
        assert(!(storedFolders().applications_off ?? []).includes("blender"), "turning on was not stored");
    });

    await check("choosing Blender 4.1 is stored and shown", async () => {
        const chooser = "[data-testid=version-chooser-blender]";
        await waitFor("the version chooser", () => page.run("const b = document.querySelector(arguments[0]); return b !== null && !b.disabled;", [chooser]), 20000);
        assert((await page.text(chooser)).trim() === "4.2", "4.2 is not the version in use");
        await page.click(chooser);
        await waitFor("the versions", () => page.present("[role=menuitemradio]"), 10000);
        const choices = await page.run("return [...document.querySelectorAll('[role=menuitemradio]')].map((m) => m.innerText.trim());");
        assert(choices.length === 2 && choices[1].includes("4.1") && choices[1].includes(blender41), `choices ${JSON.stringify(choices)}`);
        await page.run("[...document.querySelectorAll('[role=menuitemradio]')].find((m) => m.innerText.includes(arguments[0])).click(); return true;", [blender41]);
        await waitFor("the stored choice", () => storedFolders().application_paths?.blender === blender41, 20000);
        await waitFor("4.1 in use", () => page.run("const b = document.querySelector(arguments[0]); return b !== null && b.dataset.value === arguments[1];", [chooser, blender41]), 20000);
        assert((await page.text(chooser)).trim() === "4.1", "the chooser does not show 4.1");
        await waitFor("Blender ready", async () => (await rowState(page, "blender")) === "ready", 20000);
        await page.shot("apps-page-chosen-en.png");
    });

    await check("\"Set up your apps…\" in the menu opens the setup again", async () => {
        await openSetupFromMenu();
        await waitFor("the setup", () => page.present("[data-testid=setup-screen]"), 20000);
        await waitFor("Blender's row", () => page.present("[data-testid=setup-app-blender][data-state=ready]"), 30000);
        await page.run("document.querySelector('[data-testid=setup-screen]').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return true;");
        await waitFor("the layout again", () => page.present("[data-testid=three-panel-layout]"), 20000);
    });

    // The same screens in the other two languages: the profile follows the system's language.
    for (const [language, locale] of [["fr", "fr_FR.UTF-8"], ["ar", "ar_EG.UTF-8"]]) {
        await check(`the page and the setup show in ${language}`, async () => {
            await endApp();
            await startDriver(locale);
            page = await openApp();
            await waitFor("the layout", () => page.present("[data-testid=three-panel-layout]"), 40000);
            // The language is applied once the preferences and the system's locale have answered, which may come
            // after the first screen.
            await waitFor("the document language", async () => (await page.run("return document.documentElement.lang;")) === language, 20000);
            assert((await page.run("return document.documentElement.dir;")) === (language === "ar" ? "rtl" : "ltr"), "wrong direction");
            await page.click("[data-testid=nav-apps]");
            await waitFor("Blender ready", async () => (await rowState(page, "blender")) === "ready", 30000);
            await waitFor("Blender's icon", () => page.present("[data-testid=app-icon-blender]"), 20000);
            await page.shot(`apps-page-${language}.png`);
            const sideways = await page.run(SIDEWAYS);
            assert(sideways.length === 0, `the page scrolls sideways: ${sideways.join(" | ")}`);
            await page.run("const s = document.querySelector('[data-testid=apps-page]'); s.scrollTop = s.scrollHeight; return true;");
            await waitFor("this computer in the list", () => page.present("[data-testid=your-computers] li"), 20000);
            await page.shot(`apps-page-end-${language}.png`);
            const table = messages(language);
            await page.run("[...document.querySelectorAll('[data-testid=apps-page] button')].find((b) => b.innerText.trim() === arguments[0]).click(); return true;", [table["qo.apps.setupAgain"]]);
            await waitFor("the setup", () => page.present("[data-testid=setup-screen]"), 20000);
            await waitFor("Blender's row", () => page.present("[data-testid=setup-app-blender][data-state=ready]"), 30000);
            await waitFor("every row", () => page.run("return [...document.querySelectorAll('[data-testid^=setup-app-]')].every((r) => r.dataset.state !== 'looking');"), 30000);
            const raw = await page.run("return document.body.innerText.match(/\\bqo\\.[A-Za-z]+\\.[\\w.-]+/g) ?? [];");
            assert(raw.length === 0, `raw message keys: ${raw}`);
            await page.shot(`apps-setup-${language}.png`);
        });
    }

    await check("no application was ever run", async () => {
        assert(!existsSync(join(root, "ran")), "a Blender program ran");
    });
} catch (error) {
    console.log(`FAIL setup: ${error.message}`);
    checks.results.push(["setup", false]);
} finally {
    if (session) await request(base, "DELETE", `/session/${session.sessionId}`).catch(() => {});
    driver?.kill("SIGTERM");
    stopProcesses([appPid, keyringPid]);
    fake?.stop();
    removeTree(root);
}

async function rowStateOf(page, testId) {
    return page.run("const r = document.querySelector(arguments[0]); return r && r.dataset.state;", [`[data-testid=${testId}]`]);
}

console.log(`${checks.results.length - checks.failed} passed, ${checks.failed} failed`);
process.exit(checks.failed);
