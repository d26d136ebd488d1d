import { toast } from "sonner";
import { describe, expect, it, vi } from "vitest";

import { emptyTimeline, newToolItem } from "@/features/runs/timeline";
import type { Deliverable, LibraryAsset, SessionTimeline, TimelineItem, ToolItem } from "@/features/runs/types";
import { copyTranscript } from "@/features/transcripts/copy-transcript";
import { cleanTranscript, diagnosticTranscript, fenced } from "@/features/transcripts/transcripts";
import { i18n } from "@/i18n";

const en = i18n.getFixedT("en");
const t = (key: string, values?: Record<string, unknown>) => en(key, values ?? {});
const session = { id: "s-1", title: "Hero prop", application: "maya" };
const at = "2026-12-14T10:00:00Z";
const timeline = (items: TimelineItem[], usage: SessionTimeline["usage"] = null): SessionTimeline => ({ ...emptyTimeline("s-1"), items, usage });

const user = (text: string, id = "u1"): TimelineItem => ({ kind: "user", id, runId: "r1", text, createdAt: at });
const assistant = (text: string, id = "a1"): TimelineItem => ({ kind: "assistant", id, runId: "r1", text, createdAt: at, streaming: false });
const tool = (id: string, operation: string, extra: Partial<ToolItem> = {}): ToolItem =>
    newToolItem({ id, runId: "r1", operation, createdAt: at, status: "succeeded", ...extra });
const notice = (tone: "info" | "warning" | "error", text: string): TimelineItem => ({ kind: "notice", id: `n-${tone}`, runId: "r1", tone, text, createdAt: at });

const deliverable = (extra: Partial<Deliverable> = {}): Deliverable => ({
    nativeProject: "/p/hero.mb",
    execution: "SUCCEEDED",
    technicalAcceptance: "PASSED",
    verified: 3,
    failed: [],
    unverified: [],
    warnings: [],
    visualReview: { status: null, verdict: null, score: null, issues: [], reason: null },
    previewSheet: null,
    previewModel: null,
    previewViews: {},
    application: "maya",
    source: null,
    artistReview: "PENDING",
    ...extra,
});

const asset: LibraryAsset = {
    id: "lib-1",
    provider: "p",
    providerName: "Open Shelf",
    name: "Oak chair",
    kind: "model",
    licence: "CC0-1.0",
    origin: null,
    sourceUrl: "https://shelf.example/oak",
    author: null,
    polygons: 12000,
    downloadBytes: 2_500_000,
    sizeM: [0.5, 0.9, 0.55],
    hasPreview: false,
};

describe("clean transcript", () => {
    it("opens with the title and the assistant heading when a warning notice comes first; an info notice is left out", () => {
        const text = cleanTranscript(session, timeline([notice("info", "Connected"), notice("warning", "Slow helper")]), t, "en");
        expect(text).toBe("# Hero prop\n\n## Quorvel\n\n> Slow helper\n");
    });

    it("separates consecutive steps by one line break and other texts by blank lines", () => {
        const items = [
            user("Make a sphere"),
            tool("t1", "maya.create_sphere"),
            tool("t2", "maya.set_material"),
            assistant("Done."),
            tool("t3", "maya.save_scene", { status: "failed" }),
        ];
        expect(cleanTranscript(session, timeline(items), t, "en")).toBe(
            [
                "# Hero prop",
                "## You\n\nMake a sphere",
                "## Quorvel",
                "- Added objects in Maya — Done\n- Applied materials in Maya — Done",
                "Done.",
                "- Save scene in Maya — Failed\n",
            ].join("\n\n"),
        );
    });

    it.each<[string, TimelineItem, string | null]>([
        ["user with attachments", { kind: "user", id: "u", runId: "r", text: "Look", createdAt: at, attachments: [{ name: "ref.png" }, { name: "b.obj" }] as never }, "## You\n\nLook\n\nAttached: ref.png, b.obj"],
        ["built step with a failed check", tool("t", "houdini.script", { deliverable: deliverable({ technicalAcceptance: "FAILED", nativeProject: "/p/a.hip" }) }),
            "- Created 3D model in Houdini — Built\n  - Saved: `/p/a.hip`\n  - A check on this build failed. Preview it to see what to fix."],
        ["answered library question", { kind: "asset_question", id: "q", runId: "r", requestId: "rq", query: "oak chair", assetKind: "model", providers: ["p"], status: "search", createdAt: at },
            "> You chose to search the free libraries for “oak chair”."],
        ["unanswered library question", { kind: "asset_question", id: "q", runId: "r", requestId: "rq", query: "oak", assetKind: "model", providers: [], status: "waiting", createdAt: at }, null],
        ["library asset used", { kind: "library_assets", id: "l", runId: "r", query: "oak", chosen: "lib-1", candidates: [asset], used: { asset, application: "maya", directory: "/p/assets" }, createdAt: at },
            "- Brought in Oak chair (from Open Shelf · CC0 · 0.5 × 0.9 × 0.55 m · 12,000 polygons · 2.5 MB) — https://shelf.example/oak"],
        ["no library match", { kind: "library_assets", id: "l", runId: "r", query: "oak", chosen: null, candidates: [], used: null, createdAt: at }, "> No ready-made match for “oak” in the free libraries."],
        ["candidates without a pick", { kind: "library_assets", id: "l", runId: "r", query: "oak", chosen: null, candidates: [asset], used: null, createdAt: at }, null],
        ["inspection", { kind: "inspection", id: "i", runId: "r", verdict: "needs_revision", summary: "Legs too thin.", findings: [], differences: [], notObservable: [], confidence: "high", model: null, task: "", sources: [], createdAt: at },
            "**Visual inspection: Needs revision**\n\nLegs too thin."],
        ["usage outcome", { kind: "outcome", id: "o", runId: "r", outcome: "usage_limit", reason: "week_limit", unfinished: [], createdAt: at }, "> Stopped at your weekly limit."],
        ["plan", { kind: "plan", id: "p", runId: "r", tasks: [], createdAt: at }, null],
    ])("%s", (_, item, expected) => {
        const text = cleanTranscript(session, timeline([user("Go"), item]), t, "en");
        const body = expected === null ? "# Hero prop\n\n## You\n\nGo\n" : `# Hero prop\n\n## You\n\nGo\n\n${item.kind === "user" ? "" : "## Quorvel\n\n"}${expected}\n`;
        expect(text).toBe(body);
    });

    it("is written in the interface language", () => {
        const fr = i18n.getFixedT("fr");
        const text = cleanTranscript(session, timeline([user("Salut"), assistant("Bonjour")]), (k, v) => fr(k, v ?? {}), "fr");
        expect(text.split("\n\n")[1]).toBe(`## ${fr("qo.session.export.you")}`);
    });
});

describe("diagnostic transcript", () => {
    const now = new Date("2026-12-14T12:00:00Z");

    it("writes the head, each step's facts and blocks, and the usage footer", () => {
        const step = tool("t1", "maya.create_sphere", {
            application: "maya",
            arguments: { radius: 2, code: "print('x')" },
            finishedAt: "2026-12-14T10:00:05Z",
            summary: "Made a sphere",
            receipt: { seconds: 1.25, jobId: "j1", nativeRunId: null, nativeStatus: null, ref: "art-1", verification: "PASSED", errorCode: null },
        });
        const text = diagnosticTranscript(session, timeline([user("Go"), step], { modelCalls: 3, toolCalls: 1, inputTokens: 1200, outputTokens: 300 }), now);
        expect(text).toContain("# Hero prop\n\n- Session: `s-1`\n- Application: maya\n- Exported: 2026-12-14T12:00:00.000Z\n\n## User — ");
        expect(text).toContain("### Tool: `maya.create_sphere` — execution succeeded\n\n- Application: maya\n- Request: `t1`\n- Started: 2026-12-14T10:00:00Z\n- Finished: 2026-12-14T10:00:05Z");
        expect(text).toContain('**Arguments**\n\n```json\n{\n  "radius": 2\n}\n```');
        expect(text).toContain("**Code**\n\n```python\nprint('x')\n```");
        expect(text).toContain("**Summary:** Made a sphere");
        expect(text).toContain('**Receipt**\n\n```json\n{\n  "seconds": 1.25,');
        expect(text.endsWith("---\n\nUsage (last run): 3 model calls, 1 tool call, 1200 input / 300 output tokens\n")).toBe(true);
    });

    it("has no usage part without usage, and leaves out an unknown application", () => {
        const text = diagnosticTranscript({ ...session, application: null }, timeline([assistant("Hi")]), now);
        expect(text).not.toContain("---");
        expect(text).not.toContain("- Application:");
        expect(text.endsWith("Hi\n")).toBe(true);
    });

    it("fences a text holding three backticks with four", () => {
        expect(fenced("a ``` b")).toBe("````json\na ``` b\n````");
        const step = tool("t1", "run_script", { arguments: { code: "s = '```'" } });
        expect(diagnosticTranscript(session, timeline([step]), now)).toContain("**Code**\n\n````python\ns = '```'\n````");
    });

    it.each<[string, TimelineItem, string]>([
        ["notice", notice("error", "Boom"), "> **error:** Boom"],
        ["plan", { kind: "plan", id: "p", runId: "r", tasks: [{ id: "1", title: "Model", status: "completed", result: "ok" }, { id: "2", title: "Light", status: "pending", result: null }], createdAt: at },
            "### Plan\n\n- [x] Model — completed: ok\n- [ ] Light — pending"],
        ["outcome", { kind: "outcome", id: "o", runId: "r", outcome: "partial", reason: "deadline", unfinished: [{ id: "2", title: "Light", status: "pending", result: null }], createdAt: at },
            "> **outcome:** partial (deadline)\n> - unfinished: Light — pending"],
        ["asset question", { kind: "asset_question", id: "q", runId: "r", requestId: "rq-1", query: "oak chair", assetKind: "model", providers: ["a", "b"], status: "build", createdAt: at },
            '> **assets permission:** model "oak chair" from a, b — build (`rq-1`)'],
        ["library assets", { kind: "library_assets", id: "l", runId: "r", query: "oak", chosen: "lib-1", candidates: [asset], used: { asset, application: "maya", directory: "/p/assets" }, createdAt: at },
            '### Library assets for "oak"\n- **chosen** `lib-1` Oak chair (Open Shelf, CC0-1.0, 12000 polygons, 0.5 x 0.9 x 0.55 m, 2500000 bytes, https://shelf.example/oak)\nUsed `lib-1` in maya, files in `/p/assets`'],
        ["a single polygon and byte", { kind: "library_assets", id: "l", runId: "r", query: "dot", chosen: null, candidates: [{ ...asset, polygons: 1, downloadBytes: 1, sizeM: null, sourceUrl: null }], used: null, createdAt: at },
            "- `lib-1` Oak chair (Open Shelf, CC0-1.0, 1 polygon, 1 byte)"],
        ["no candidates", { kind: "library_assets", id: "l", runId: "r", query: "oak", chosen: null, candidates: [], used: null, createdAt: at }, '### Library assets for "oak"\nNo candidates.'],
        ["inspection", { kind: "inspection", id: "i", runId: "r", verdict: "acceptable", summary: "Fine.", findings: [{ aspect: "scale", observation: "ok", evidence: "front view", severity: "minor", suggestion: "" }], differences: [], notObservable: ["back", "base"], confidence: "medium", model: null, task: "", sources: [], createdAt: at },
            "### Visual inspection — acceptable (medium confidence)\nFine.\n- minor · scale: ok (front view)\nNot observable: back; base\nTechnical verification: not assessed by visual inspection. Artist review: pending."],
        ["a finding without evidence", { kind: "inspection", id: "i", runId: "r", verdict: "needs_revision", summary: "Thin.", findings: [{ aspect: "legs", observation: "too thin", evidence: "", severity: "major", suggestion: "" }, { aspect: "seat", observation: "tilted", evidence: " ", severity: "minor", suggestion: "" }], differences: [], notObservable: [], confidence: "low", model: null, task: "", sources: [], createdAt: at },
            "Thin.\n- major · legs: too thin\n- minor · seat: tilted\nTechnical verification"],
        ["deliverable", tool("t", "maya.script", { deliverable: deliverable({ failed: ["watertight"], visualReview: { status: "REVIEWED", verdict: "good", score: 8, issues: ["seam"], reason: null } }) }),
            "**Deliverable**\n- Tool execution: SUCCEEDED\n- Native verification (reopened scene): PASSED — 3 verified, 1 failed, 0 unverified\n- Visual review: good (8/10)\n- Creative acceptance (artist): pending\n- Native project: `/p/hero.mb`\nFailed requirements:\n- watertight\nVisual issues:\n- seam"],
    ])("%s", (_, item, expected) => {
        expect(diagnosticTranscript(session, timeline([item]), now)).toContain(expected);
    });
});

describe("copying", () => {
    it("writes the text and reports the copy; a refused write reports the failure", async () => {
        await i18n.changeLanguage("en");
        const success = vi.spyOn(toast, "success");
        const failure = vi.spyOn(toast, "error");
        const write = vi.fn(async () => {});
        await expect(copyTranscript("clean", session, timeline([user("Hi")]), write)).resolves.toBe(true);
        expect(write).toHaveBeenCalledWith("# Hero prop\n\n## You\n\nHi\n");
        const refuse = vi.fn(async () => {
            throw new Error("denied");
        });
        await expect(copyTranscript("diagnostic", session, timeline([user("Hi")]), refuse)).resolves.toBe(false);
        expect(success.mock.calls).toEqual([["Transcript copied"]]);
        expect(failure.mock.calls).toEqual([["Couldn’t copy the transcript"]]);
    });
});
