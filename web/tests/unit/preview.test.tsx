import { type WebGLRenderer, BufferGeometry, Group, Line, LineBasicMaterial, Mesh, MeshStandardMaterial, Points, PointsMaterial, Skeleton, SkinnedMesh, Texture, Bone } from "three";
import { describe, expect, it, vi } from "vitest";

import { builtAssets } from "@/features/conversation/steps";
import { previewedRevision } from "@/features/inspector/inspector-model";
import type { Deliverable } from "@/features/runs/types";
import { disposeObject, mark, Renderers } from "@/features/viewer/ModelViewer";
import {
    acceptanceTone,
    continueFromText,
    failedChecks,
    previewRows,
    previewViews,
    revisionRows,
    viewLabel,
} from "@/features/viewer/preview-model";
import { i18n } from "@/i18n";

import { deliverable, tool } from "./conversation-fixtures";

const en = i18n.getFixedT("en");
const t = (key: string, values?: Record<string, unknown>) => en(key, values ?? {});

const build = (id: string, path: string, over: Partial<Deliverable> = {}) =>
    tool({ id, application: "blender", deliverable: deliverable({ nativeProject: path, application: "blender", ...over }) });

/** Revision 1 new, 2 built from 1, 3 built from 1 again, 4 built from 3. */
function branching() {
    return builtAssets([
        build("a", "/p/ship_v1.blend", { technicalAcceptance: "PASSED" }),
        build("b", "/p/ship_v2.blend", { source: "/p/ship_v1.blend", technicalAcceptance: "FAILED" }),
        build("c", "/p/ship_v3.blend", { source: "file:///p/ship_v1.blend", technicalAcceptance: "PARTIAL" }),
        build("d", "/p/ship_v4.blend", { source: "/p/ship_v3.blend" }),
    ])[0];
}

describe("revisions of a previewed asset", () => {
    it("lists revisions newest first, naming the parent only where it is not the revision just before", () => {
        const rows = revisionRows(branching(), t);
        expect(rows.map((r) => [r.number, r.acceptance, r.tone, r.from, r.latest])).toEqual([
            [4, "—", null, null, true],
            [3, "Partial", "warning", 1, false],
            [2, "Failed", "error", null, false],
            [1, "Passed", "ok", null, false],
        ]);
    });

    it("says in the Built from row what each revision was built from", () => {
        const asset = branching();
        const builtFrom = (n: number) => previewRows(asset, asset.revisions[n - 1], t).find((row) => row.key === "builtFrom")?.value;
        expect([1, 2, 3, 4].map(builtFrom)).toEqual(["New scene", "from r1", "from r1", "from r3"]);
    });

    it("shows the file a first revision was built from, as a path", () => {
        const [asset] = builtAssets([build("a", "/p/rock_v2.blend", { source: "file://localhost/home/ana/scan%20raw.obj" })]);
        expect(previewRows(asset, asset.revisions[0], t).find((row) => row.key === "builtFrom")?.value).toBe("/home/ana/scan raw.obj");
    });

    it("asks to continue from a revision with its number and path", () => {
        expect(continueFromText(branching().revisions[1])).toBe("Continue from revision 2 (/p/ship_v2.blend): ");
    });

    it.each<[string, string, number | null]>([
        ["file:///p/ship_v3.blend", "same file address", 3],
        ["file://localhost/p/ship_v2.blend", "address with localhost", 2],
        ["file:///p/ship%5Fv4.blend", "percent escapes", 4],
        ["/p/Ship_v1.blend", "letter case on a path without a drive", null],
        ["/p/ship_v9.blend", "a path nothing built", null],
    ])("previews %s (%s) as revision %s", (path, _, number) => {
        expect(previewedRevision([branching()], path)?.revision.number ?? null).toBe(number);
    });

    it("matches Windows paths without letter case and with either slash", () => {
        const [asset] = builtAssets([build("a", "C:\\Work\\Ship.blend")]);
        expect(previewedRevision([asset], "file:///c:/work/SHIP.blend")?.revision.number).toBe(1);
    });
});

describe("rows of a previewed revision", () => {
    const rowsOf = (over: Partial<Deliverable>, application: "blender" | null = "blender") => {
        const [asset] = builtAssets([tool({ id: "a", application, deliverable: deliverable({ nativeProject: "file:///p/a%20b.blend", application, ...over }) })]);
        return Object.fromEntries(previewRows(asset, asset.revisions[0], t).map((row) => [row.key, [row.value, row.tone ?? null]]));
    };

    it("shows the file as a path, the application, and Job only when it did not succeed", () => {
        expect(rowsOf({})).toEqual({ file: ["/p/a b.blend", null], application: ["Blender", null], builtFrom: ["New scene", null] });
        expect(rowsOf({ execution: "TIMED_OUT" }, null)).toMatchObject({ execution: ["TIMED_OUT", null] });
        expect(rowsOf({ execution: "FAILED" }, null)).toMatchObject({ execution: ["Failed", null] });
        expect(rowsOf({}, null).application).toBeUndefined();
    });

    it.each<[Partial<Deliverable>, [string, string | null] | undefined]>([
        [{ technicalAcceptance: "PASSED", verified: 3 }, ["Passed (3 verified, 0 failed, 0 unverified)", "ok"]],
        [{ technicalAcceptance: "PARTIAL", unverified: ["uv"] }, ["Partial (0 verified, 0 failed, 1 unverified)", "warning"]],
        [{ technicalAcceptance: "FAILED", failed: ["scale", "names"] }, ["Failed (0 verified, 2 failed, 0 unverified)", "error"]],
        [{ failed: ["scale"] }, ["— (0 verified, 1 failed, 0 unverified)", null]],
        [{ technicalAcceptance: "NOT_RUN" }, ["NOT_RUN (0 verified, 0 failed, 0 unverified)", null]],
        [{}, undefined],
    ])("native checks of %j", (over, row) => {
        expect(rowsOf(over).nativeChecks).toEqual(row);
    });

    it.each([
        ["fr", "Réussi (vérifiées\u00a0: 3, en échec\u00a0: 0, non vérifiées\u00a0: 0)", "Échoué"],
        ["ar", "ناجح (تم التحقق: 3، فشل: 0، لم يُتحقق: 0)", "فاشل"],
    ])("shows the check's result in %s, not the helper's word", (lng, checks, revision) => {
        const tr = i18n.getFixedT(lng);
        const inLanguage = (key: string, values?: Record<string, unknown>) => tr(key, values ?? {});
        const [asset] = builtAssets([build("a", "/p/a.blend", { technicalAcceptance: "PASSED", verified: 3 }), build("b", "/p/a_v2.blend", { source: "/p/a.blend", technicalAcceptance: "FAILED" })]);
        expect(previewRows(asset, asset.revisions[0], inLanguage).find((row) => row.key === "nativeChecks")?.value).toBe(checks);
        expect(revisionRows(asset, inLanguage)[0].acceptance).toBe(revision);
    });

    it.each<[Deliverable["visualReview"]["status"], string | null, number | null, string | undefined]>([
        ["REVIEWED", "good", 0.82, "good · 0.82"],
        ["REVIEWED", null, null, "—"],
        ["SKIPPED", "good", 0.9, undefined],
    ])("visual review %s %s %s", (status, verdict, score, text) => {
        expect(rowsOf({ visualReview: { status, verdict, score, issues: [], reason: null } }).visualReview?.[0]).toBe(text);
    });

    it("lists at most 8 failed checks", () => {
        const [asset] = builtAssets([build("a", "/p/a.blend", { failed: Array.from({ length: 11 }, (_, i) => `check ${i}`) })]);
        expect(failedChecks(asset.revisions[0])).toEqual(Array.from({ length: 8 }, (_, i) => `check ${i}`));
    });

    it.each([
        ["PASSED", "ok"],
        ["PARTIAL", "warning"],
        ["FAILED", "error"],
        ["passed", null],
        [null, null],
    ])("colours acceptance %s as %s", (acceptance, tone) => expect(acceptanceTone(acceptance)).toBe(tone));
});

describe("views of a previewed revision", () => {
    it("puts the model first, then the sheet, then the named views in order, labelled in the interface language", () => {
        const views = previewViews(
            deliverable({
                previewViews: { front: "/p/front.png", three_quarter: "/p/tq.png", top_down: "/p/top.png" },
                previewSheet: "/p/sheet.png",
                previewModel: "/p/model.glb",
            }),
        );
        expect(views.map((v) => [v.kind, v.path])).toEqual([
            ["model", "/p/model.glb"],
            ["image", "/p/sheet.png"],
            ["image", "/p/front.png"],
            ["image", "/p/tq.png"],
            ["image", "/p/top.png"],
        ]);
        expect(views.map((v) => viewLabel(v, t))).toEqual(["3D", "Sheet", "Front", "¾", "top_down"]);
        const fr = i18n.getFixedT("fr");
        expect(views.map((v) => viewLabel(v, (key) => fr(key)))).toEqual(["3D", "Planche", "Face", "¾", "top_down"]);
    });

    it("has no view without a deliverable or preview files", () => {
        expect(previewViews(null)).toEqual([]);
        expect(previewViews(deliverable({ previewViews: { front: "" } }))).toEqual([]);
    });
});

describe("releasing a model", () => {
    it("frees the geometry, materials, textures and skeletons of meshes, lines and points", () => {
        const disposed: string[] = [];
        const watch = <T extends { addEventListener(type: "dispose", listener: () => void): void }>(name: string, thing: T) => {
            thing.addEventListener("dispose", () => disposed.push(name));
            return thing;
        };
        const root = new Group();
        const texture = watch("texture", new Texture());
        root.add(new Mesh(watch("mesh geometry", new BufferGeometry()), [watch("mesh material", new MeshStandardMaterial({ map: texture }))]));
        root.add(new Line(watch("line geometry", new BufferGeometry()), watch("line material", new LineBasicMaterial())));
        root.add(new Points(watch("points geometry", new BufferGeometry()), watch("points material", new PointsMaterial())));
        const skinned = new SkinnedMesh(watch("skinned geometry", new BufferGeometry()), watch("skinned material", new MeshStandardMaterial()));
        const skeleton = new Skeleton([new Bone()]);
        let skeletonFreed = false;
        skeleton.dispose = () => {
            skeletonFreed = true;
        };
        skinned.bind(skeleton);
        root.add(skinned);
        disposeObject(root);
        expect(disposed.sort()).toEqual(
            [
                "line geometry",
                "line material",
                "mesh geometry",
                "mesh material",
                "points geometry",
                "points material",
                "skinned geometry",
                "skinned material",
                "texture",
            ].sort(),
        );
        expect(skeletonFreed).toBe(true);
    });

    it("closes the decoded images of the model's textures", () => {
        class FakeBitmap {
            closed = 0;
            close() {
                this.closed += 1;
            }
        }
        vi.stubGlobal("ImageBitmap", FakeBitmap);
        try {
            const shared = new FakeBitmap();
            const own = new FakeBitmap();
            const root = new Group();
            root.add(new Mesh(new BufferGeometry(), new MeshStandardMaterial({ map: new Texture(shared), normalMap: new Texture(own) })));
            root.add(new Mesh(new BufferGeometry(), new MeshStandardMaterial({ map: new Texture(shared) })));
            // An image element is no bitmap: it is left to the page.
            root.add(new Mesh(new BufferGeometry(), new MeshStandardMaterial({ map: new Texture(document.createElement("img")) })));
            disposeObject(root);
            expect([shared.closed > 0, own.closed]).toEqual([true, 1]);
        } finally {
            vi.unstubAllGlobals();
        }
    });
});

describe("the viewers' renderer", () => {
    // Stand-ins for made renderers: what a viewer and the lender touch, and whether each was freed.
    function lender() {
        const made: { lost: boolean; freed: boolean; size: number[]; listsCleared: number; detached: number }[] = [];
        const make = () => {
            const state = { lost: false, freed: false, size: [300, 300], listsCleared: 0, detached: 0 };
            made.push(state);
            const renderer = {
                getContext: () => ({ isContextLost: () => state.lost }),
                renderLists: { dispose: () => (state.listsCleared += 1) },
                setSize: (width: number, height: number) => (state.size = [width, height]),
                domElement: { remove: () => (state.detached += 1) },
            } as unknown as WebGLRenderer;
            return { renderer, environment: new Texture(), free: () => (state.freed = true) };
        };
        return { renderers: new Renderers(make), made };
    }

    it("lends one renderer to viewer after viewer, shrunk and cleared between them", () => {
        const { renderers, made } = lender();
        const first = renderers.borrow();
        first.giveBack();
        expect(made).toMatchObject([{ freed: false, size: [1, 1], listsCleared: 1, detached: 1 }]);
        const second = renderers.borrow();
        expect(second.renderer).toBe(first.renderer);
        expect(second.environment).toBe(first.environment);
        second.giveBack();
        expect(made).toMatchObject([{ freed: false, listsCleared: 2, detached: 2 }]);
    });

    it("gives a viewer shown beside another a renderer of its own, freed when it closes", () => {
        const { renderers, made } = lender();
        const shown = renderers.borrow();
        const beside = renderers.borrow();
        expect(beside.renderer).not.toBe(shown.renderer);
        beside.giveBack();
        expect(made.map((m) => m.freed)).toEqual([false, true]);
        shown.giveBack();
        expect(renderers.borrow().renderer).toBe(shown.renderer);
        expect(made).toHaveLength(2);
    });

    it("replaces a renderer whose context was lost, and frees the kept one when cleared", () => {
        const { renderers, made } = lender();
        const first = renderers.borrow();
        first.giveBack();
        made[0].lost = true;
        const next = renderers.borrow();
        expect(next.renderer).not.toBe(first.renderer);
        expect(made.map((m) => m.freed)).toEqual([true, false]);
        next.giveBack();
        renderers.clear();
        expect(made.map((m) => m.freed)).toEqual([true, true]);
    });
});

describe("the viewer's timing marks", () => {
    it("keeps only the latest model's mark of each stage", () => {
        performance.clearMarks();
        for (let i = 0; i < 5; i += 1) {
            mark("parsed");
            mark("first-frame");
        }
        expect(performance.getEntriesByType("mark").map((entry) => entry.name).sort()).toEqual(["quorvel-model-first-frame", "quorvel-model-parsed"]);
    });
});
