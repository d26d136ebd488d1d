// Prints the figures scripts/bench.sh collected, each beside its target.
//
//   node bench/report.mjs <results folder>

import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";

const folder = process.argv[2];
if (!folder) {
    console.error("usage: report.mjs <results folder>");
    process.exit(2);
}
const read = (name) => JSON.parse(readFileSync(join(folder, name), "utf8"));
const conversation = read("conversation.json");
const viewer = read("viewer.json");
const attachments = read("attachments.json");
const startup = read("startup.json");
const paste = read("paste.json");

// [what, figure, unit, target, whether lower is better]
const rows = [
    ["Start: sign-in screen painted vs bare web view's first load", startup.signIn.app.screenMs / startup.signIn.bare.loadMs, "x", 1.25, true],
    ["Start: signed-in layout with sessions painted vs bare first load", startup.signedIn.app.screenMs / startup.signedIn.bare.loadMs, "x", 1.4, true],
    // The returning artist's first screen is the page's copy of the layout, which holds a first click for the live layout.
    ["Start: a returning artist's layout taking the first click vs bare first load", startup.signedIn.app.screenMs / startup.signedIn.bare.loadMs, "x", 1.15, true],
    ["Start: tree PSS at the sign-in screen vs bare web view", startup.signIn.app.pssMiB / startup.signIn.bare.pssMiB, "x", 1.1, true],
    ["Conversation: open 2,000 items, from the answer", conversation.openMs.fromAnswer, "ms", 300, true],
    ["Conversation: scroll frame, median", conversation.scrollMedianMs, "ms", 16.7, true],
    ["Conversation: scroll frame, longest", conversation.scrollMaxMs, "ms", 50, true],
    ["Conversation: key to paint while streaming, median", conversation.keyToPaintMedianMs, "ms", 50, true],
    ["Conversation: key to paint while streaming, longest", conversation.keyToPaintMaxMs, "ms", 50, true],
    ["Viewer: 50 MB GLB to its first painted frame, median", viewer.firstFrameMs.median, "ms", 2000, true],
    ["Attachments: 1 GiB import vs min(read, SHA-256)", attachments.importReferencedVsFloor, "x", 0.85, false],
    ["Attachments: pasted 3840x2160 image to a stored PNG (encoder alone)", attachments.pasteToPngMs, "ms", 300, true],
    ["Paste: 4K screenshot, Ctrl+V to ready, slowest busy vs idle median", paste.images.screenshot.busyMaxVsIdle, "x", 3, true],
    ["Paste: key to the composer's input while a busy 4K paste runs, median",
        // No key counts when every busy paste was ready before its first key's echo.
        paste.images.screenshot.typing.medianMs ?? Number.NaN, "ms", 100, true],
];

const format = (value, unit) => (unit === "x" ? `${value.toFixed(2)}x` : `${Number.isInteger(value) ? value : value.toFixed(1)} ms`);
const width = Math.max(...rows.map((row) => row[0].length));
// The figures swing with the machine's load: the load average goes with them.
console.log(`Load average now: ${loadavg().map((n) => n.toFixed(2)).join(" ")}`);
for (const [name, run] of [["sign-in", startup.signIn], ["signed in", startup.signedIn]])
    console.log(`Start (${name}): bare first load ${run.bare.loadMs.toFixed(0)} ms, app first load ${run.app.loadMs.toFixed(0)} ms, ` +
        `first screen ${run.app.screenMs.toFixed(0)} ms (medians of ${startup.runs}, load before ${run.loadBefore.join(" ")}); ` +
        `web process main-thread CPU: bare ${run.bare.webCpuMs?.toFixed(0)} ms at its first load, app ${run.app.webCpuMs?.toFixed(0)} ms at its first screen`);
const liveLayout = startup.signedIn.app.phases?.["the live layout painted (the script's own controls)"] ?? null;
if (liveLayout !== null)
    console.log(`Start (signed in): the live layout painted ${liveLayout.toFixed(0)} ms, ` +
        `${(liveLayout / startup.signedIn.bare.loadMs).toFixed(2)}x the bare first load (its first click was taken from the copy's paint)`);
const firstStart = startup.signedIn.firstStart;
if (firstStart)
    console.log(`Start (signed in, not counted): the profile's first start after its sign-in, first screen ${firstStart.screenMs.toFixed(0)} ms`);
if (conversation.pssAfterOpenMiB !== undefined)
    console.log(`Conversation: tree PSS with the 2,000-item session open ${conversation.pssAfterOpenMiB} MiB ` +
        `(sign-in screen: app ${startup.signIn.app.pssMiB.toFixed(1)} MiB, bare web view ${startup.signIn.bare.pssMiB.toFixed(1)} MiB)`);
// Ctrl+V to the chip ready, each image idle and with busy loops, in the same run.
for (const [name, image] of Object.entries(paste.images)) {
    const refusal = image.idle.find((run) => run.refused)?.refused;
    console.log(`Paste (${image.what}, ${image.bytes} bytes): ${refusal ? `to the refusal "${refusal}" ` : ""}idle median ${image.idleMedianMs} ms, ` +
        `with ${paste.busyLoops} busy loops median ${image.busyMedianMs} ms, longest ${image.busyMaxMs} ms (${paste.runs} each)`);
}
for (const [what, value, unit, target, lower] of rows) {
    const met = lower ? value <= target : value >= target;
    console.log(`${what.padEnd(width)}  ${format(value, unit).padStart(9)}  target ${lower ? "<=" : ">="} ${format(target, unit)}  ${met ? "met" : "MISSED"}`);
}
