import { describe, expect, it, vi } from "vitest";

import { QuorvelApiError, REFUSED_TEXT, errorText } from "@/features/api/errors";
import { answerLibraryQuestion, questionGone } from "@/features/conversation/conversation-queries";
import { countdownText, detailBlocks, detailRows, detailSummary, secondsLeft, shownJson } from "@/features/conversation/details";
import { continuableOutcomeId, groupLead, lastShowsProgress, showingStep, timelineEntries } from "@/features/conversation/entries";
import { exampleKeys } from "@/features/conversation/examples";
import { inlineCodePath, localLinkPath, safeLinkTarget, wrapLocalTargets } from "@/features/conversation/markdown-links";
import { followReducer, initialFollow, timelineChange, timelineSignature, type FollowState } from "@/features/conversation/scroll-follow";
import type { TimelineItem, ToolItem } from "@/features/runs/types";
import { i18n } from "@/i18n";
import { MAX_PENDING_ATTACHMENTS, sendEnabled, sendingDecision, type SendingInput } from "@/features/sessions/sending-rules";

import { deliverable, keyT, tool } from "./conversation-fixtures";

const user = (id: string, runId = "r1"): TimelineItem => ({ kind: "user", id, runId, text: "hi", createdAt: "" });
const assistant = (id: string, text = "", streaming = false, runId = "r1"): TimelineItem => ({ kind: "assistant", id, runId, text, createdAt: "", streaming });

describe("entries", () => {
    it("three steps of a run become one group, a message closes it and a step of another run starts anew", () => {
        const items = [user("u"), tool({ id: "a" }), tool({ id: "b" }), tool({ id: "c" }), assistant("m"), tool({ id: "d" }), tool({ id: "e", runId: "r2" })];
        expect(timelineEntries(items).map((e) => (e.kind === "steps" ? `${e.id}[${e.steps.map((s) => s.id).join("")}]` : e.id))).toEqual([
            "u",
            "steps:a[abc]",
            "m",
            "d",
            "e",
        ]);
    });

    it("the lead is the last step that did real work, else the last step", () => {
        expect(groupLead([tool({ id: "a" }), tool({ id: "w", operation: "job__wait" }), tool({ id: "r", operation: "executor__result_read" })]).id).toBe("a");
        expect(groupLead([tool({ id: "w1", operation: "job__wait" }), tool({ id: "w2", operation: "job__wait" })]).id).toBe("w2");
    });

    it.each<[string, ToolItem["status"][], string]>([
        ["approval first", ["running", "awaiting_approval", "uncertain"], "s1"],
        ["then work in progress", ["succeeded", "queued", "uncertain"], "s1"],
        ["then an uncertain step", ["succeeded", "uncertain", "succeeded"], "s1"],
        ["then a failed last step", ["succeeded", "succeeded", "failed"], "s2"],
        ["else the lead", ["failed", "succeeded", "succeeded"], "s2"],
    ])("showing step: %s", (_name, statuses, expected) => {
        const steps = statuses.map((status, i) => tool({ id: `s${i}`, status }));
        expect(showingStep({ steps, lead: groupLead(steps) }).id).toBe(expected);
    });

    it.each<[string, TimelineItem[], boolean]>([
        ["streaming text", [assistant("m", "Hel", true)], true],
        ["streaming, nothing yet", [assistant("m", "", true)], false],
        ["a finished message", [assistant("m", "Done")], false],
        ["a running step", [tool({ status: "running" })], true],
        ["a step awaiting approval", [tool({ status: "awaiting_approval" })], true],
        ["a finished step", [tool({ status: "succeeded" })], false],
        ["nothing", [], false],
    ])("the last item shows progress: %s", (_name, items, shows) => expect(lastShowsProgress(items)).toBe(shows));

    it("only the latest usage-limit outcome with no run and no later message offers Continue", () => {
        const outcome = (id: string, kind: "usage_limit" | "partial"): TimelineItem => ({ kind: "outcome", id, runId: "r1", outcome: kind, reason: null, unfinished: [], createdAt: "" });
        expect(continuableOutcomeId([outcome("o1", "usage_limit"), outcome("o2", "partial")], null)).toBe("o1");
        expect(continuableOutcomeId([outcome("o1", "usage_limit")], "r9")).toBeNull();
        expect(continuableOutcomeId([outcome("o1", "usage_limit"), user("u2")], null)).toBeNull();
    });
});

describe("Markdown link rules", () => {
    it.each([
        ["https://example.org/a", "https://example.org/a"],
        ["HTTP://example.org", "HTTP://example.org"],
        ["mailto:ana@studio.test", "mailto:ana@studio.test"],
        ["file:///Users/ana/a.hip", "file:///Users/ana/a.hip"],
        ["C:\\Work\\a.hip", "C:\\Work\\a.hip"],
        ["/Users/ana/a.hip", "/Users/ana/a.hip"],
        ["//evil.test/x", ""],
        // A web address needs its "//": without it, it names no host.
        ["https:example.org", ""],
        ["http:/example.org", ""],
        ["Https:evil", ""],
        ["mailto:", "mailto:"],
        ["javascript:alert(1)", ""],
        ["data:text/html,<b>x</b>", ""],
        ["vbscript:x", ""],
        ["relative/path.hip", ""],
        ["#anchor", ""],
    ])("%s keeps %j", (target, kept) => expect(safeLinkTarget(target)).toBe(kept));

    it("decodes local paths but leaves file addresses to the file link", () => {
        expect(localLinkPath("/Users/ana/My%20Scenes/a.hip")).toBe("/Users/ana/My Scenes/a.hip");
        expect(localLinkPath("/bad%E0%A4")).toBe("/bad%E0%A4");
        expect(localLinkPath("file:///a%20b.hip")).toBe("file:///a%20b.hip");
        expect(localLinkPath("https://x.test")).toBeNull();
    });

    it.each([
        ["/Users/ana/smoke.hip", "/Users/ana/smoke.hip"],
        ["C:/Work/rock.blend1", "C:/Work/rock.blend1"],
        ["/Users/ana/notes.markdown1", null],
        ["/Users/ana/folder", null],
        ["smoke.hip", null],
        ["/a.hip\n/b.hip", null],
    ])("inline code %j names a file: %j", (code, path) => expect(inlineCodePath(code)).toBe(path));

    it("wraps local targets with blanks so they stay one link, and only those", () => {
        expect(wrapLocalTargets("[scene](/Users/ana/My Scenes/a.hip) and [site](https://x.test/a b)")).toBe(
            "[scene](</Users/ana/My Scenes/a.hip>) and [site](https://x.test/a b)",
        );
        expect(wrapLocalTargets("[s](C:\\My Work\\a.hip)")).toBe("[s](<C:\\My Work\\a.hip>)");
    });
});

describe("sending rules", () => {
    const base: SendingInput = { text: "Make smoke", usageBlock: null, updateRequired: false, runActive: false, sending: false, attachments: [] };
    it.each<[string, Partial<SendingInput>, unknown]>([
        ["plain text", {}, { send: true }],
        ["a usage block comes first", { usageBlock: "Weekly limit reached.", updateRequired: true }, { send: false, refusal: { text: "Weekly limit reached." } }],
        ["a required update", { updateRequired: true, runActive: true }, { send: false, refusal: { key: "qo.updates.sendBlocked" } }],
        ["a run is active", { runActive: true }, { send: false, refusal: null }],
        ["already sending", { sending: true }, { send: false, refusal: null }],
        ["empty text, nothing ready", { text: "  \n", attachments: ["failed"] }, { send: false, refusal: null }],
        ["empty text with a ready attachment", { text: "", attachments: ["ready", "failed"] }, { send: true }],
        ["an attachment still preparing", { attachments: ["ready", "preparing"] }, { send: false, refusal: null }],
        ["ten attachments", { attachments: Array(MAX_PENDING_ATTACHMENTS).fill("ready") }, { send: true }],
        ["eleven attachments", { attachments: Array(MAX_PENDING_ATTACHMENTS + 1).fill("ready") }, { send: false, refusal: null }],
    ])("%s", (_name, over, decision) => expect(sendingDecision({ ...base, ...over })).toEqual(decision));

    it("the button is enabled when sending goes ahead or says why not, never for an empty draft", () => {
        expect(sendEnabled({ ...base, updateRequired: true })).toBe(true);
        expect(sendEnabled({ ...base, text: "", updateRequired: true })).toBe(false);
        expect(sendEnabled({ ...base, attachments: Array(11).fill("ready") })).toBe(false);
    });
});

describe("scroll following", () => {
    const F: FollowState = { following: true, unseen: false };
    const up: FollowState = { following: false, unseen: false };
    const unseen: FollowState = { following: false, unseen: true };
    const m = (top: number, height = 2000, view = 500) => ({ top, height, view });
    it.each<[string, FollowState, Parameters<typeof followReducer>[1], FollowState]>([
        ["follow from up", up, { type: "follow" }, F],
        ["follow clears unseen", unseen, { type: "follow" }, F],
        ["activity while following", F, { type: "activity" }, F],
        ["activity while up", up, { type: "activity" }, unseen],
        ["wheel up", F, { type: "scrolled-up" }, up],
        ["scrolled up by hand", F, { type: "scroll", before: m(1500), after: m(1200) }, up],
        ["content shrank: not the artist", F, { type: "scroll", before: m(1500), after: m(1200, 1700) }, F],
        ["scrolled up by 1 px only", F, { type: "scroll", before: m(1500), after: m(1499) }, F],
        ["back near the bottom", up, { type: "scroll", before: m(1000), after: m(1480) }, F],
        ["back near the bottom with unseen", unseen, { type: "scroll", before: m(1000), after: m(1490) }, F],
        ["still far from the bottom", up, { type: "scroll", before: m(1000), after: m(1200) }, up],
    ])("%s", (_name, state, event, next) => expect(followReducer(state, event)).toEqual(next));

    it("answers the same state when nothing changes, so nothing re-renders", () => {
        expect(followReducer(F, { type: "follow" })).toBe(F);
        expect(followReducer(unseen, { type: "activity" })).toBe(unseen);
    });

    it("starts following unless a position was saved", () => {
        expect(initialFollow(false)).toEqual(F);
        expect(initialFollow(true)).toEqual(up);
    });

    it("a new message follows; growth of the last item is activity", () => {
        const before = [user("u1"), assistant("a1", "Hel", true)];
        const sig = (items: TimelineItem[], lastUser: string) => ({ signature: timelineSignature(items), lastUser });
        expect(timelineChange(sig(before, "u1"), sig([user("u1"), assistant("a1", "Hello", true)], "u1"))).toEqual({ type: "activity" });
        expect(timelineChange(sig(before, "u1"), sig([...before, user("u2")], "u2"))).toEqual({ type: "follow" });
        expect(timelineChange(sig(before, "u1"), sig(before, "u1"))).toBeNull();
        expect(timelineSignature([tool({ status: "running" })])).not.toBe(timelineSignature([tool({ status: "succeeded" })]));
    });
});

describe("step details", () => {
    it("cuts long JSON at 4 000 characters with a final line", () => {
        const text = shownJson({ data: "x".repeat(5000) });
        expect(text.length).toBe(4000 + 2);
        expect(text.endsWith("\n…")).toBe(true);
        expect(shownJson({ a: 1 })).toBe('{\n  "a": 1\n}');
    });

    it("shows the script apart from the other arguments, and all arguments when code is not a text", () => {
        expect(detailBlocks(tool({ arguments: { code: "print(1)", frame: 3 }, output: { ok: true } }))).toEqual({
            script: "print(1)",
            arguments: '{\n  "frame": 3\n}',
            output: '{\n  "ok": true\n}',
        });
        expect(detailBlocks(tool({ arguments: { code: 5 } }))).toEqual({ script: null, arguments: '{\n  "code": 5\n}', output: null });
        expect(detailBlocks(tool({ arguments: { code: "x" } }))).toEqual({ script: "x", arguments: null, output: null });
    });

    // Our helper's run_python takes its script as `script`: the artist reads it as code, not as one line of JSON.
    it.each([
        ["blender.run_python", { script: "import bpy\nprint(1)", file: "a.blend" }, "import bpy\nprint(1)", '{\n  "file": "a.blend"\n}'],
        ["blender.run_python", { code: "print(2)", script: "print(3)" }, "print(2)", '{\n  "script": "print(3)"\n}'],
        ["blender.run_python", { script: 7 }, null, '{\n  "script": 7\n}'],
        ["houdini.render", { script: "render.py" }, null, '{\n  "script": "render.py"\n}'],
    ])("%s with %j shows the script %j", (operation, args, script, shown) => {
        expect(detailBlocks(tool({ operation, arguments: args }))).toEqual({ script, arguments: shown, output: null });
    });

    it("lists only the rows with values, and shows an asset failure by its short reason", () => {
        const step = tool({
            id: "req-1",
            operation: "asset__fetch",
            status: "failed",
            errorCode: "ASSET_TOO_LARGE",
            summary: "ASSET_TOO_LARGE: 900 MB",
            receipt: { seconds: 2.25, jobId: "j1", nativeRunId: null, nativeStatus: "", ref: null, verification: "PASSED", errorCode: "OTHER" },
            storedResult: { ref: "res://1", sha256: null, bytes: null },
            deliverable: deliverable({ technicalAcceptance: null, verified: 2, failed: ["a", "b"] }),
        });
        expect(detailRows(step, keyT, "en").map((r) => [r.label, r.value])).toEqual([
            ["qo.tool.operation", "asset__fetch"],
            ["qo.tool.receipt.request", "req-1"],
            ["qo.tool.receipt.job", "j1"],
            ["qo.tool.receipt.verification", "qo.check.passed"],
            ["qo.preview.nativeChecks", 'qo.preview.checksValue{"status":"—","verified":2,"failed":2,"unverified":0}'],
            ["qo.tool.failedChecks", "a\nb"],
            ["qo.tool.receipt.artifact", "res://1"],
            ["qo.tool.receipt.duration", 'qo.duration.seconds{"seconds":"2"}'],
            ["qo.tool.receipt.error", "ASSET_TOO_LARGE"],
            ["qo.tool.message", "ASSET_TOO_LARGE: 900 MB"],
        ]);
        expect(detailSummary(step, keyT)).toBe("qo.assetFailure.too_large");
        expect(detailSummary(tool({ summary: "Made 3 spheres" }), keyT)).toBe("Made 3 spheres");
    });

    // The service's own words, in the interface language: the job's status, a check in either letter case; a declined
    // step's "denied" is its status, not an error.
    it.each(["en", "fr", "ar"])("writes the service's status words in %s", (language) => {
        const t = i18n.getFixedT(language);
        const receipt = (nativeStatus: string, verification: string | null, errorCode: string | null) => ({ seconds: null, jobId: null, nativeRunId: null, nativeStatus, ref: null, verification, errorCode });
        const rows = (step: Parameters<typeof detailRows>[0]) => Object.fromEntries(detailRows(step, t, language).map((row) => [row.label, row.value]));
        const status = t("qo.tool.receipt.nativeStatus");
        // The job's status as the step's, a check word in either letter case.
        const succeeded = rows(tool({ status: "succeeded", receipt: receipt("succeeded", "passed", null) }));
        expect([succeeded[status], succeeded[t("qo.tool.receipt.verification")]]).toEqual([t("qo.tool.status.succeeded"), t("qo.check.passed")]);
        // A declined step's "denied" is its status, not an error.
        const declined = rows(tool({ status: "denied", errorCode: "denied", receipt: receipt("denied", null, "denied") }));
        expect([declined[status], declined[t("qo.tool.receipt.error")]]).toEqual([t("qo.tool.status.denied"), undefined]);
        expect(rows(tool({ receipt: receipt("expired", null, null) }))[status]).toBe(t("qo.tool.status.expired"));
        // A word the app does not know is shown as it came.
        expect(rows(tool({ receipt: receipt("OK", null, null) }))[status]).toBe("OK");
    });

    it.each([
        ["en", 126.4, "2 min 6 s"],
        ["fr", 2.25, "2 s"],
        ["ar", 126.4, "2 د 6 ث"],
        ["ar", 0.3, "أقل من 1 ث"],
    ])("writes the receipt's duration in %s as the step row does: %d s", (language, seconds, text) => {
        const step = tool({ receipt: { seconds, jobId: null, nativeRunId: null, nativeStatus: "", ref: null, verification: null, errorCode: null } });
        const rows = detailRows(step, i18n.getFixedT(language), language);
        expect(rows.find((row) => row.label === i18n.getFixedT(language)("qo.tool.receipt.duration"))?.value).toBe(text);
    });

    it.each([
        [61_000, 0, 61, "1:01"],
        [30_000, 0, 30, "0:30"],
        [1, 0, 1, "0:01"],
        [0, 0, 0, "0:00"],
        [-5_000, 0, 0, "0:00"],
    ])("%d ms left is %d s, written %s", (expires, now, seconds, text) => {
        expect(secondsLeft(expires, now)).toBe(seconds);
        expect(countdownText(secondsLeft(expires, now))).toBe(text);
    });
});

describe("library answers", () => {
    const answer = { sessionId: "s1", runId: "r1", requestId: "q1", decision: "search" as const, alwaysIn: "f1" };
    const deps = () => ({
        client: { library: { answer: vi.fn(async () => {}), preview: vi.fn() }, executor: { setAssets: vi.fn(async () => ({}) as never) } },
        foldersChanged: vi.fn(),
        showError: vi.fn(),
    });

    it("remembers the folder first, then answers", async () => {
        const d = deps();
        await answerLibraryQuestion(answer, d);
        expect(d.client.executor.setAssets).toHaveBeenCalledWith("f1", "always");
        expect(d.foldersChanged).toHaveBeenCalled();
        expect(d.client.library.answer).toHaveBeenCalledWith("s1", "r1", "q1", "search");
    });

    it("a failure to remember is shown and the answer still goes out; building never remembers", async () => {
        const d = deps();
        const refused = new Error("disk full");
        d.client.executor.setAssets.mockRejectedValueOnce(refused);
        await answerLibraryQuestion(answer, d);
        expect(d.showError).toHaveBeenCalledWith(refused);
        expect(d.client.library.answer).toHaveBeenCalled();
        const e = deps();
        await answerLibraryQuestion({ ...answer, decision: "build" }, e);
        expect(e.client.executor.setAssets).not.toHaveBeenCalled();
    });

    it("404 and 409 mean the question is gone", () => {
        const gone = (status: number) => questionGone(new QuorvelApiError({ kind: "http", message: "x", status, code: null, details: [] }));
        expect([gone(404), gone(409), gone(500)]).toEqual([true, true, false]);
    });
});

describe("example requests", () => {
    it.each<[string[], string[]]>([
        [[], ["qo.examples.smoke", "qo.examples.mechanism", "qo.examples.debug", "qo.examples.handoff"]],
        [["nuke"], ["qo.examples.nuke", "qo.examples.debug", "qo.examples.handoff"]],
        [["unreal", "Blender", "maya", "houdini"], ["qo.examples.unreal", "qo.examples.blender", "qo.examples.mechanism", "qo.examples.smoke"]],
        [["gimp"], ["qo.examples.smoke", "qo.examples.mechanism", "qo.examples.debug", "qo.examples.handoff"]],
    ])("%j", (ready, keys) => expect(exampleKeys(ready)).toEqual(keys));
});

describe("refusals", () => {
    it.each<[unknown, string]>([
        ["unknown command: x", "unknown command: x"],
        ["", REFUSED_TEXT],
        [{ kind: "http", message: "", status: 500, code: "BOOM", details: [] }, "BOOM"],
        [{ kind: "http", message: "  ", status: 500, code: null, details: [] }, REFUSED_TEXT],
        [{ kind: "network", message: "Offline", status: null, code: null, details: [] }, "generic"],
    ])("%j reads %j", (value, text) => {
        const error = new QuorvelApiError(value as never);
        expect(errorText(error, () => "generic")).toBe(text);
        expect(error.refused).toBe(typeof value === "string");
    });
});
