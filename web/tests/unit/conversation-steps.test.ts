import { describe, expect, it } from "vitest";

import {
    activityLabel,
    assetErrorCode,
    assetName,
    builtAssets,
    formatBytes,
    groupDurationMs,
    libraryFacts,
    originLine,
    outcomeText,
    previewRevisionFor,
    samePath,
    shortFailureReason,
    stepActivity,
    stepDurationMs,
    stepReason,
    stepStatus,
} from "@/features/conversation/steps";
import type { LibraryAsset, ToolItem } from "@/features/runs/types";
import { i18n } from "@/i18n";
import { durationText, formatDuration } from "@/lib/duration";

import { deliverable, keyT, tool } from "./conversation-fixtures";

const en = (key: string, values?: Record<string, unknown>) => i18n.getFixedT("en")(key, values);

describe("step activity", () => {
    it.each<[string, Partial<ToolItem>, string, string | null, string]>([
        ["maya.create_sphere", {}, "createObjects", "maya", "create sphere"],
        ["houdini.script", { arguments: { source: "/p/a.hip" } }, "updateModel", "houdini", "script"],
        ["houdini.script", { arguments: { source: "   " } }, "createModel", "houdini", "script"],
        ["nuke.script", {}, "buildComposite", "nuke", "script"],
        ["nuke.script", { deliverable: deliverable({ source: "/plates/a.nk" }) }, "updateComposite", "nuke", "script"],
        ["unreal.script", {}, "runUnrealScript", "unreal", "script"],
        ["run_script", {}, "createModel", null, "run script"],
        ["houdini__run_script", {}, "runOperation", "houdini", "run script"],
        ["workflow__draft", {}, "planWorkflow", null, "draft"],
        ["workflow__execute", {}, "runWorkflow", null, "execute"],
        ["workflow__wait", {}, "waitForJob", null, "wait"],
        ["job__status", {}, "waitForJob", null, "status"],
        ["executor__result_read", {}, "readResult", null, "result read"],
        ["blender__inspect", {}, "inspectScene", "blender", "inspect"],
        ["asset__fetch", {}, "fetchAsset", null, "fetch"],
        ["asset__import", {}, "importAsset", null, "import"],
        ["maya.get_selection", {}, "inspectScene", "maya", "get selection"],
        ["maya.set_key-frame", {}, "updateScene", "maya", "set key frame"],
        ["blender.bake_lighting", {}, "prepareExport", "blender", "bake lighting"],
        ["houdini.camera_rig", {}, "setUpCamera", "houdini", "camera rig"],
        ["vfx.frobnicate", {}, "runOperation", "vfx", "frobnicate"],
        ["Maya.Save", {}, "saveScene", "maya", "save"],
    ])("%s", (operation, over, key, application, name) => {
        expect(stepActivity(tool({ operation, ...over }))).toEqual({ key, application, name });
    });

    it("the step's own application wins over the operation's first segment", () => {
        expect(stepActivity(tool({ operation: "maya.create_sphere", application: "blender" })).application).toBe("blender");
    });

    it.each([
        ["maya.create_sphere", "Adding objects in Maya"],
        ["houdini__run_script", "Running “run script” in Houdini"],
        ["workflow__draft", "Planning workflow"],
        ["vfx.light_rig", "Adjusting lighting"],
    ])("%s reads %s", (operation, label) => expect(activityLabel(tool({ operation, status: "running" }), en)).toBe(label));

    // Beside "Built" or "Declined" the label must not say the step is still running.
    it.each<[ToolItem["status"], string, string]>([
        ["running", "Running “run python” in Blender", "Adding objects in Maya"],
        ["succeeded", "Ran “run python” in Blender", "Added objects in Maya"],
        ["denied", "Run “run python” in Blender", "Add objects in Maya"],
        ["failed", "Run “run python” in Blender", "Add objects in Maya"],
        ["cancelled", "Run “run python” in Blender", "Add objects in Maya"],
        ["uncertain", "Run “run python” in Blender", "Add objects in Maya"],
        ["awaiting_approval", "Run “run python” in Blender", "Add objects in Maya"],
        ["queued", "Run “run python” in Blender", "Add objects in Maya"],
    ])("a %s step reads %s", (status, python, sphere) => {
        expect(activityLabel(tool({ operation: "blender.run_python", application: "blender", status }), en)).toBe(python);
        expect(activityLabel(tool({ operation: "maya.create_sphere", status }), en)).toBe(sphere);
    });

    it("gives every activity an English form for each state, and the same neutral text in French and Arabic", () => {
        const table = (language: string) => i18n.getResourceBundle(language, "translation") as Record<string, string>;
        const keys = Object.keys(table("en")).filter((key) => /^qo\.activity\.[a-zA-Z]+$/.test(key) && key !== "qo.activity.inApp");
        for (const key of keys) {
            const name = key.slice("qo.activity.".length);
            for (const form of ["done", "plain"]) {
                expect(table("en")[`qo.activity.${form}.${name}`], `${form}.${name}`).not.toMatch(/^\w+ing\b/);
                for (const language of ["fr", "ar"]) expect(table(language)[`qo.activity.${form}.${name}`]).toBe(table(language)[key]);
            }
        }
    });

    // The label stays on the row after the step ends, beside its status ("Done"): in Arabic it names the activity
    // and leaves saying whether it is under way ("جارٍ …") to the status.
    it("names a finished step's activity in Arabic without calling it under way", () => {
        const ar = (key: string, values?: Record<string, unknown>) => i18n.getFixedT("ar")(key, values);
        const step = tool({ operation: "blender.run_python", application: "blender", status: "succeeded" });
        expect(activityLabel(step, ar)).toBe("تشغيل «run python» في Blender");
        const labels = Object.entries(i18n.getResourceBundle("ar", "translation") as Record<string, string>).filter(([key]) => key.startsWith("qo.activity."));
        expect(labels.filter(([, text]) => text.includes("جارٍ"))).toEqual([]);
    });
});

describe("step status", () => {
    it.each<[Partial<ToolItem>, string, string]>([
        [{ status: "queued", operation: "maya.create_sphere" }, 'qo.tool.status.queued{"app":"Maya"}', "active"],
        [{ status: "queued", operation: "vfx.x" }, "qo.tool.sent", "active"],
        [{ status: "queued", operation: "workflow__draft" }, "qo.tool.sent", "active"],
        [{ status: "running" }, "qo.tool.status.running", "active"],
        [{ status: "awaiting_approval" }, "qo.tool.status.awaiting_approval", "warning"],
        [{ status: "uncertain" }, "qo.tool.status.uncertain", "warning"],
        [{ status: "failed" }, "qo.tool.status.failed", "error"],
        [{ status: "denied" }, "qo.tool.status.denied", "muted"],
        [{ status: "cancelled" }, "qo.tool.status.cancelled", "muted"],
        [{ status: "succeeded" }, "qo.tool.status.succeeded", "ok"],
        [{ status: "succeeded", deliverable: deliverable() }, "qo.outcome.built", "ok"],
        [{ status: "succeeded", operation: "houdini.script", deliverable: deliverable() }, "qo.outcome.built", "ok"],
        [{ status: "succeeded", operation: "nuke.script", deliverable: deliverable() }, "qo.outcome.built", "ok"],
        // A script that ran and saved its scene built nothing the label names: "Ran “run python” · Built" misread.
        [{ status: "succeeded", operation: "blender.run_python", deliverable: deliverable() }, "qo.tool.status.succeeded", "ok"],
        [{ status: "succeeded", operation: "houdini__run_script", deliverable: deliverable({ technicalAcceptance: "FAILED" }) }, "qo.tool.status.succeeded", "warning"],
        [{ status: "succeeded", operation: "unreal.script", deliverable: deliverable() }, "qo.tool.status.succeeded", "ok"],
        [{ status: "succeeded", operation: "maya.save", deliverable: deliverable() }, "qo.tool.status.succeeded", "ok"],
        [{ status: "succeeded", deliverable: deliverable({ technicalAcceptance: "FAILED" }) }, "qo.outcome.built", "warning"],
        [{ status: "succeeded", deliverable: deliverable({ failed: ["watertight"] }) }, "qo.outcome.built", "warning"],
        [
            { status: "succeeded", receipt: { seconds: 1, jobId: null, nativeRunId: null, nativeStatus: null, ref: null, verification: "FAILED", errorCode: null } },
            "qo.tool.status.succeeded",
            "warning",
        ],
    ])("%j", (over, text, tone) => {
        const status = stepStatus(tool(over));
        expect(keyT(status.key, status.values)).toBe(text);
        expect(status.tone).toBe(tone);
    });
});

describe("durations", () => {
    const at = (s: number) => new Date(Date.UTC(2026, 4, 1, 10, 0, s)).toISOString();
    const receipt = (seconds: number | null): ToolItem["receipt"] => ({ seconds, jobId: null, nativeRunId: null, nativeStatus: null, ref: null, verification: null, errorCode: null });
    const now = Date.parse(at(90));
    it.each<[Partial<ToolItem>, number | null]>([
        [{ createdAt: at(0), finishedAt: at(5) }, 5_000],
        [{ createdAt: at(0), finishedAt: null, status: "running" }, 90_000],
        [{ createdAt: at(0), finishedAt: null, status: "queued" }, 90_000],
        [{ createdAt: at(0), finishedAt: null, status: "awaiting_approval" }, null],
        [{ createdAt: "yesterday", finishedAt: at(5) }, null],
        [{ createdAt: at(10), finishedAt: at(5) }, null],
        // A finished step's receipt is the one source once it has its seconds: event times read at once say "<1 s".
        [{ createdAt: at(0), finishedAt: at(0), receipt: receipt(126.4) }, 126_400],
        [{ createdAt: at(0), finishedAt: at(5), status: "failed", receipt: receipt(0.2) }, 200],
        [{ createdAt: at(0), finishedAt: at(5), receipt: receipt(null) }, 5_000],
        [{ createdAt: at(0), finishedAt: null, status: "running", receipt: receipt(3) }, 90_000],
    ])("%j", (over, ms) => expect(stepDurationMs(tool(over), now)).toBe(ms));

    // One rule for a group and its steps: the group adds up what its finished steps read.
    it.each<[string, Partial<ToolItem>[], number | null]>([
        // A replayed run: every event read at once, the receipts say a minute each.
        ["two steps of 63 s by their receipts", [{ createdAt: at(0), finishedAt: at(0), receipt: receipt(63) }, { createdAt: at(0), finishedAt: at(0), receipt: receipt(63) }], 126_000],
        ["steps timed by their events", [{ createdAt: at(0), finishedAt: at(30) }, { createdAt: at(40), finishedAt: at(50) }], 40_000],
        ["one step by its receipt, one by its events", [{ createdAt: at(0), finishedAt: at(1), receipt: receipt(20) }, { createdAt: at(40), finishedAt: at(50) }], 30_000],
        ["a running step left out", [{ createdAt: at(0), finishedAt: at(5) }, { createdAt: at(5), finishedAt: null, status: "running" }], 5_000],
        ["no step finished", [{ createdAt: at(0), finishedAt: null, status: "running" }], null],
        ["an unreadable step left out", [{ createdAt: at(10), finishedAt: at(5) }], null],
    ])("a group of %s", (_, steps, ms) => {
        const group = steps.map((over) => tool(over));
        expect(groupDurationMs(group)).toBe(ms);
        const finished = group.filter((step) => step.status !== "running");
        if (ms !== null) expect(ms).toBe(finished.reduce((sum, step) => sum + (stepDurationMs(step, now) ?? 0), 0));
    });

    it.each([
        [0, "<1 s"],
        [999, "<1 s"],
        [1_000, "1 s"],
        [59_999, "59 s"],
        [60_000, "1 min 0 s"],
        [125_600, "2 min 6 s"],
    ])("%d ms is written %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

    it.each([
        [119_600, "2 min 0 s"],
        [179_500, "3 min 0 s"],
        [60_400, "1 min 0 s"],
    ])("%d ms is rounded before it is split into %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

    it.each([
        ["en", 400, "<1 s"],
        ["en", 16_200, "16 s"],
        ["en", 119_600, "2 min 0 s"],
        ["fr", 16_200, "16 s"],
        ["fr", 125_600, "2 min 6 s"],
        ["ar", 400, "أقل من 1 ث"],
        ["ar", 16_200, "16 ث"],
        ["ar", 125_600, "2 د 6 ث"],
    ])("in %s, %d ms is written %s", (language, ms, text) => expect(durationText(ms, i18n.getFixedT(language), language)).toBe(text));
});

describe("failure reasons", () => {
    it.each<[Partial<ToolItem>, string | null]>([
        [{ status: "failed", errorCode: "ASSET_TOO_LARGE" }, "qo.assetFailure.too_large"],
        [{ status: "failed", errorCode: "ASSET_SOMETHING_NEW" }, "qo.assetFailure.other"],
        [{ status: "failed", summary: "Downloading\nAssetError: ASSET_LICENCE_REFUSED: not CC0" }, "qo.assetFailure.licence_refused"],
        [{ status: "failed", summary: "ASSET_CORRUPTED: hashes differ" }, "qo.assetFailure.corrupted"],
        [{ status: "failed", summary: "see ASSET_CORRUPTED: in the log" }, "see ASSET_CORRUPTED: in the log"],
        [{ status: "failed", summary: "Traceback (most recent call last):\n  File x\nKeyError: 'mesh'" }, "KeyError: 'mesh'"],
        [{ status: "failed", summary: "Traceback (most recent call last):\nhou.OperationFailed: node missing" }, "hou.OperationFailed: node missing"],
        [{ status: "failed", summary: "RuntimeError: the node is locked\nmore" }, "the node is locked"],
        [{ status: "failed", summary: "  \n\n" }, null],
        [{ status: "succeeded", summary: "RuntimeError: fine", errorCode: "ASSET_TOO_LARGE" }, null],
    ])("%j", (over, reason) => expect(shortFailureReason(tool(over), keyT)).toBe(reason));

    it.each<[Partial<ToolItem>, string | null]>([
        [{ status: "denied", summary: "You declined this change.\nmore" }, "You declined this change."],
        [{ status: "denied", summary: null }, null],
        [{ status: "failed", summary: "RuntimeError: the node is locked" }, "the node is locked"],
        [{ status: "cancelled", summary: "Stopped before a result arrived." }, null],
    ])("the reason shown under %j", (over, reason) => expect(stepReason(tool(over), keyT)).toBe(reason));

    it("only a failed step has an asset error code", () => {
        expect(assetErrorCode(tool({ status: "uncertain", errorCode: "ASSET_TOO_LARGE" }))).toBeNull();
        expect(assetErrorCode(tool({ status: "failed", errorCode: "asset_too_large" }))).toBeNull();
    });

    // Before the code on a summary line only an exception name may stand, not any word followed by a colon.
    it.each([
        ["AssetError: ASSET_TOO_LARGE: 900 MB", "ASSET_TOO_LARGE"],
        ["  quorvel.assets.FetchException : ASSET_URL_REFUSED: http", "ASSET_URL_REFUSED"],
        ["ASSET_CORRUPTED: hashes differ", "ASSET_CORRUPTED"],
        ["Note: ASSET_TOO_LARGE: retried with a smaller file", null],
        ["hou.OperationFailed: ASSET_TOO_LARGE: 900 MB", null],
    ])("the summary line %j has the asset code %j", (summary, code) => {
        expect(assetErrorCode(tool({ status: "failed", summary }))).toBe(code);
    });
});

describe("outcome texts", () => {
    it.each<[string, string | null, string | undefined, string]>([
        ["usage_limit", "session_limit", undefined, "Stopped at your session limit."],
        ["usage_limit", "week_limit", "2026-05-04T09:05:00Z", "Stopped at your weekly limit, which resets Monday, May 4 at 09:05 AM."],
        ["usage_limit", "credits_exhausted", "2026-05-04T09:05:00Z", "Stopped because your prepaid balance ran out."],
        ["usage_limit", "payment_failed", undefined, "Stopped at a usage limit."],
        ["budget_exhausted", "deadline", undefined, "This request ran out of time. Ask Quorvel to continue."],
        ["budget_exhausted", "mystery", undefined, "This request reached its limit before finishing. Ask Quorvel to continue."],
        ["budget_exhausted", null, undefined, "This request reached its limit before finishing. Ask Quorvel to continue."],
        ["partial", null, undefined, "Part of this request is unfinished: ask Quorvel to continue and pick up the rest."],
    ])("%s (%s)", (outcome, reason, resetsAt, text) => {
        const item = { outcome, reason, ...(resetsAt ? { resetsAt } : {}) } as Parameters<typeof outcomeText>[0];
        // The reset time is written in the time zone of the test run; compare against the same formatter.
        const expected = resetsAt ? text.replace(/Monday.*AM/, new Intl.DateTimeFormat("en", { weekday: "long", day: "numeric", month: "long", hour: "2-digit", minute: "2-digit" }).format(Date.parse(resetsAt))) : text;
        expect(outcomeText(item, en, "en")).toBe(expected);
    });

    it("writes the reset time with Western digits in Arabic", () => {
        const text = outcomeText({ outcome: "usage_limit", reason: "week_limit", resetsAt: "2026-05-04T09:05:00Z" }, en, "ar");
        expect(text).toMatch(/\d\d:\d\d/);
        expect(text).not.toMatch(/[\u0660-\u0669]/);
    });
});

describe("built assets", () => {
    const built = (id: string, path: string, over: Partial<ToolItem> = {}, source: string | null = null) =>
        tool({ id, deliverable: deliverable({ nativeProject: path, source, application: "houdini" }), ...over });

    it("a step built from an earlier step's file is its next revision; rebuilding a path adds none", () => {
        const assets = builtAssets([
            built("a", "/p/smoke_v1.hip", { arguments: { requirements: { root: "smoke_root" } } }),
            built("b", "/p/smoke_v2.hip", {}, "file:///p/smoke_v1.hip"),
            built("c", "/p/smoke_v2.hip", { arguments: { source: "/p/smoke_v1.hip" } }),
            built("d", "C:\\Work\\Rock.hip"),
            built("e", "c:/work/rock_v2.hip", {}, "file:///C:/work/ROCK.hip"),
            // A blank source on the deliverable leaves the arguments' source as the origin.
            built("f", "c:/work/rock_v3.hip", { arguments: { source: "C:\\Work\\rock_v2.hip" } }, " "),
            tool({ id: "x" }),
        ]);
        expect(assets.map((a) => ({ id: a.id, name: a.name, revisions: a.revisions.map((r) => [r.number, r.item.id, r.parent, r.latest]) }))).toEqual([
            {
                id: "a",
                name: "smoke",
                revisions: [
                    [1, "a", null, false],
                    [2, "b", 1, true],
                ],
            },
            {
                id: "d",
                // Named by its first file, as written.
                name: "Rock.hip",
                revisions: [
                    [1, "d", null, false],
                    [2, "e", 1, false],
                    [3, "f", 2, true],
                ],
            },
        ]);
    });

    // A link to a revision's own file or to one of the files its preview shows opens that revision's preview.
    it.each<[string, string | null]>([
        ["/p/crate.blend", "/p/crate.blend"],
        ["file:///p/out/crate.glb", "/p/crate_v2.blend"],
        ["/p/out/sheet.png", "/p/crate.blend"],
        ["/p/out/front.png", "/p/crate.blend"],
        ["/p/crate_v2.blend", "/p/crate_v2.blend"],
        ["/p/out/other.glb", null],
        ["/p/out/notes.txt", null],
    ])("a link to %s previews %s", (path, revision) => {
        const assets = builtAssets([
            built("a", "/p/crate.blend", {
                deliverable: deliverable({ nativeProject: "/p/crate.blend", previewModel: "/p/out/crate.glb", previewSheet: "/p/out/sheet.png", previewViews: { front: "/p/out/front.png" } }),
            }),
            // The same exported model, written again by the next revision: the latest one shows it.
            built("b", "/p/crate_v2.blend", { deliverable: deliverable({ nativeProject: "/p/crate_v2.blend", source: "/p/crate.blend", previewModel: "/p/out/crate.glb" }) }),
        ]);
        expect(previewRevisionFor(assets, path)).toBe(revision);
    });

    it.each<[string, string, boolean]>([
        ["file://localhost/Users/ana/a%20b.hip", "/Users/ana/a b.hip", true],
        ["file:///C:/Work/a.hip", "c:\\work\\A.hip", true],
        ["/Users/Ana/a.hip", "/users/ana/a.hip", false],
    ])("%s equals %s: %s", (a, b, same) => expect(samePath(a, b)).toBe(same));

    it.each<[Record<string, unknown>, string]>([
        [{ requirements: { root: " Lantern_Root " } }, "Lantern"],
        [{ requirements: { root: "root" } }, "root"],
        [{ requirements: { root: "old_oak-root" } }, "old oak"],
        [{ deliverable: "x".repeat(48) }, "x".repeat(48)],
        [{ deliverable: "y".repeat(49) }, `${"y".repeat(47)}…`],
        [{}, "Maya"],
    ])("names %j %s", (argsValue, name) => expect(assetName(tool({ application: "maya", arguments: argsValue as ToolItem["arguments"] }))).toBe(name));

    // A step that names no asset is named by the file it built, not by the application every asset of it shares.
    it.each<[string | null, string]>([
        ["/home/ana/Quorvel/Hero/hero.blend", "hero.blend"],
        ["C:\\Work\\Hero\\hero_v2.blend", "hero_v2.blend"],
        ["file:///home/ana/My%20Shots/hero%20shot.blend", "hero shot.blend"],
        ["/home/ana/Quorvel/", "Blender"],
        [null, "Blender"],
    ])("names a step that builds %s, without naming an asset, %s", (project, name) => {
        const step = tool({ operation: "blender.run_python", application: "blender", deliverable: deliverable({ nativeProject: project }) });
        expect(assetName(step)).toBe(name);
    });
});

describe("library asset facts", () => {
    const asset: LibraryAsset = {
        id: "a1",
        provider: "p",
        providerName: "Open Shelf",
        name: "Oak",
        kind: "model",
        licence: "CC0-1.0",
        origin: "procedural",
        sourceUrl: null,
        author: null,
        polygons: 12345,
        downloadBytes: 2_450_000,
        sizeM: [1.234, 2, 0.5],
        hasPreview: false,
    };

    it("lists provider, licence, size, polygons and download size in that order", () => {
        expect(libraryFacts(asset, en, "fr").map((f) => f.text)).toEqual(["from Open Shelf", "CC0", "1.23 × 2 × 0.5 m", "12\u202f345 polygons", "2.5 MB"]);
        expect(libraryFacts(asset, en, "ar")[3].text).toBe("12,345 polygons");
        expect(libraryFacts({ ...asset, polygons: 1 }, en, "en")[3].text).toBe("1 polygon");
        expect(libraryFacts(asset, en, "en")[1].tooltip).toBe("CC0: free for commercial work, no credit needed.");
        expect(libraryFacts({ ...asset, providerName: "", licence: "", polygons: null, downloadBytes: null, sizeM: null }, en, "en")).toEqual([]);
    });

    it.each([
        [999, "999 B"],
        [1_000, "1.0 KB"],
        [99_949, "99.9 KB"],
        [150_000, "150 KB"],
        [3_000_000_000, "3.0 GB"],
    ])("%d bytes is %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

    it("names only procedural and AI-assisted origins", () => {
        expect(originLine({ origin: "ai_assisted" }, en)).toBe("Made with AI help");
        expect(originLine({ origin: "scan" }, en)).toBeNull();
    });
});
