import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { Box3, PerspectiveCamera, Vector3 } from "three";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ArtifactInfo, LocalAttachment } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { attachmentActions, useArtifactBytes, useMissingFilesOnFocus } from "@/features/attachments/attachment-actions";
import {
    attachmentProblem,
    attachmentStatus,
    PendingAttachments,
    readyToSend,
    sentAttachmentIds,
    useComposerAttachments,
    usePasteToAttach,
    type Preparation,
} from "@/features/attachments/composer-attachments";
import { FileLink, linkState, revealKey } from "@/features/attachments/file-link";
import { factDirection, fileNameOf, formatBytes, linkDisplayPath, mediaFacts } from "@/features/attachments/format";
import { classifyFromOffers, classifyPaste, isEditableTarget, pastedImages, visibleHtmlText, type PasteContent } from "@/features/attachments/paste";
import { SentAttachmentChips } from "@/features/attachments/sent-chips";
import { emptyTimeline } from "@/features/runs/timeline";
import type { SessionTimeline } from "@/features/runs/types";
import { frameBox } from "@/features/viewer/framing";
import { previewImageType } from "@/features/viewer/previews";
import { i18n } from "@/i18n";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);

const stored = (id: string, extra: Partial<LocalAttachment> = {}): LocalAttachment => ({
    id,
    session_id: "s1",
    name: `${id}.png`,
    extension: "png",
    kind: "image",
    media_type: "image/png",
    bytes: 2048,
    sha256: "a".repeat(64),
    copied: true,
    state: "ready",
    has_thumbnail: false,
    created_ms: 1,
    ...extra,
});

beforeEach(async () => {
    await i18n.changeLanguage("en");
});
afterEach(cleanup);

describe("chip texts", () => {
    it.each([
        [0, "0 B"],
        [1023, "1023 B"],
        [1024, "1.0 KB"],
        [1536, "1.5 KB"],
        [10 * 1024, "10 KB"],
        [5.25 * 1024 * 1024, "5.3 MB"],
        [3 * 1024 ** 3, "3.0 GB"],
        [2048 * 1024 ** 4, "2048 TB"],
    ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

    // Media lengths follow the one duration rule of the step rows, in the interface language.
    it.each([
        ["en", "audio", 4.24, ["4 s"]],
        ["en", "audio", 59.6, ["59 s"]],
        ["en", "audio", 65, ["1 min 5 s"]],
        ["en", "audio", 3725, ["62 min 5 s"]],
        ["fr", "video", 75, ["1 min 15 s"]],
        ["ar", "audio", 75, ["1 د 15 ث"]],
        ["ar", "audio", 0.5, ["أقل من 1 ث"]],
    ])("in %s, a %s of %d s reads %j", (language, kind, seconds, facts) =>
        expect(mediaFacts(kind, { duration_seconds: seconds }, i18n.getFixedT(language), language)).toEqual(facts),
    );

    it.each([
        ["image", { width: 1920, height: 1080 }, ["1920×1080"]],
        ["image", { width: 1920, height: 0 }, []],
        ["native", { width: 64, height: 32 }, ["64×32"]],
        ["video", { duration_seconds: 75, width: 640, height: 360 }, ["1 min 15 s", "640×360"]],
        ["video", { duration_seconds: Number.NaN, width: 640, height: 360 }, ["640×360"]],
        ["audio", { duration_seconds: 3.14 }, ["3 s"]],
        ["document", { pages: 1 }, ["1 page"]],
        ["document", { pages: 12 }, ["12 pages"]],
        ["model", { vertices: 12345 }, ["12,345 verts"]],
        ["model", { vertices: 1 }, ["1 vert"]],
        ["model", { vertices: "many" }, []],
        ["image", null, []],
    ])("facts of %s %j", (kind, meta, facts) => expect(mediaFacts(kind, meta, t, "en")).toEqual(facts));

    it.each([
        ["400×250", "ltr"],
        ["1:15", "ltr"],
        ["11 KB", "auto"],
        ["3.1 s", "auto"],
        ["12 صفحة", "auto"],
    ])("the fact %s is isolated as %s", (fact, direction) => expect(factDirection(fact)).toBe(direction));

    it("numbers of vertices follow the language", () => expect(mediaFacts("model", { vertices: 12345 }, t, "fr")[0]).toMatch(/^12\s345 verts$/));
});

describe("file link paths", () => {
    it.each([
        ["file:///home/a/Cliffs/out/rock%20v2.glb", "/home/a/Cliffs/out/rock v2.glb"],
        ["file://localhost/home/a/x.png", "/home/a/x.png"],
        ["file:///C:/Work/x.png", "C:/Work/x.png"],
        ["file:///bad%E0%A4%A.png", "/bad%E0%A4%A.png"],
        ["/home/a/plain.exr", "/home/a/plain.exr"],
        ["out/rel.usd", "out/rel.usd"],
    ])("%s shows %s", (target, path) => expect(linkDisplayPath(target)).toBe(path));

    it("names a file by its last part", () => {
        expect(fileNameOf("/home/a/x.glb")).toBe("x.glb");
        expect(fileNameOf("C:\\Work\\y.png")).toBe("y.png");
    });

    const info = (exists: boolean, allowed: boolean): ArtifactInfo => ({ path: "/p", name: "p", extension: "glb", exists, allowed, bytes: 1, modified_ms: 1 });
    it.each([
        [undefined, "openable"],
        [info(false, false), "missing"],
        [info(true, false), "blocked"],
        [info(true, true), "openable"],
    ] as const)("state of %j is %s", (answer, state) => expect(linkState(answer)).toBe(state));

    it.each([
        ["windows", "Show in Explorer"],
        ["macos", "Show in Finder"],
        ["linux", "Show in folder"],
    ] as const)("reveal on %s reads %s", (platform, text) => expect(t(revealKey(platform))).toBe(text));
});

describe("paste classification", () => {
    const content = (extra: Partial<PasteContent>): PasteContent => ({ uriList: "", types: [], files: [], html: "", ...extra });
    it.each<[string, Partial<PasteContent>, "attachment" | "text"]>([
        ["plain text", { types: ["text/plain"] }, "text"],
        ["a file address among comments", { uriList: "# copied\r\n\r\nfile:///home/a/x.blend" }, "attachment"],
        ["only web addresses", { uriList: "https://example.com/x.png", types: ["text/uri-list"] }, "text"],
        ["files announced but not listed", { types: ["Files"] }, "attachment"],
        ["a file list the web view announces but keeps to itself", { types: ["text/plain", "text/uri-list"] }, "attachment"],
        ["nothing offered to the page, as for an image the web view keeps to itself", {}, "attachment"],
        ["a file that is not an image", { files: [{ type: "application/pdf", name: "a.pdf" }, { type: "image/png", name: "b.png" }] }, "attachment"],
        ["a screenshot", { files: [{ type: "image/png", name: "image.png" }] }, "attachment"],
        ["an image copied from a page with text", { files: [{ type: "image/png", name: "image.png" }], html: "<p>Hello&nbsp;there</p><img src=x>" }, "text"],
        [
            "an image whose page part holds nothing visible",
            { files: [{ type: "image/png", name: "image.png" }], html: "<html><head><title>t</title></head><!-- c --><style>p{}</style><script>x()</script><img src=x>&nbsp;</html>" },
            "attachment",
        ],
    ])("%s is a %s paste", (_, extra, kind) => expect(classifyPaste(content(extra))).toBe(kind));

    it("sees no text in markup alone", () => expect(visibleHtmlText("<div>\u00a0<br></div>")).toBe(""));

    it.each<[string, string[] | null, "attachment" | "unknown"]>([
        ["an image alone, as xclip offers it", ["TARGETS", "image/png"], "attachment"],
        ["a bitmap alone", ["TARGETS", "TIMESTAMP", "image/bmp"], "attachment"],
        ["an image with a page's text, as a browser copies it", ["image/png", "text/html"], "unknown"],
        ["an image with plain text", ["image/png", "UTF8_STRING"], "unknown"],
        ["copied files", ["x-special/gnome-copied-files", "image/png"], "unknown"],
        ["text only", ["UTF8_STRING", "text/plain"], "unknown"],
        ["a drawing alone, which the native side does not read", ["image/svg+xml"], "unknown"],
        ["nothing owned", [], "unknown"],
        ["not known yet", null, "unknown"],
    ])("decides %s from the offers alone: %s", (_, offers, kind) => expect(classifyFromOffers(offers)).toBe(kind));

    it("names unnamed and generic images by their position among the images", () => {
        const files = [
            new File(["a"], "image.png", { type: "image/png" }),
            new File(["b"], "notes.txt", { type: "text/plain" }),
            new File(["c"], "", { type: "image/webp" }),
            new File(["d"], "photo.jpg", { type: "image/jpeg" }),
            new File(["e"], "anim.gif", { type: "image/gif" }),
        ];
        expect(pastedImages(files).map((image) => image.name)).toEqual(["Pasted image 1.png", "Pasted image 2.png", "photo.jpg"]);
    });

    it("knows which fields take typed text", () => {
        const element = (tag: string, props: Record<string, unknown> = {}) => Object.assign(document.createElement(tag), props);
        expect(isEditableTarget(element("textarea"))).toBe(true);
        expect(isEditableTarget(element("textarea", { readOnly: true }))).toBe(false);
        expect(isEditableTarget(element("input", { type: "text" }))).toBe(true);
        for (const type of ["button", "checkbox", "radio", "submit", "reset", "range"]) expect(isEditableTarget(element("input", { type }))).toBe(false);
        const editable = element("div");
        editable.contentEditable = "true";
        Object.defineProperty(editable, "isContentEditable", { value: true });
        expect(isEditableTarget(editable)).toBe(true);
        expect(isEditableTarget(element("div"))).toBe(false);
    });
});

describe("pending attachments", () => {
    const timeline = (ids: string[][]): SessionTimeline =>
        ({
            items: ids.map((group, index) => ({
                kind: "user",
                id: `u${index}`,
                runId: "r",
                text: "",
                createdAt: "x",
                attachments: group.map((id) => ({ id, name: id, kind: "image", mediaType: "image/png", bytes: 1, sha256: "h", ordinal: 1, meta: {} })),
            })),
        }) as unknown as SessionTimeline;

    it("leaves out what any artist message already carried", () => {
        expect([...sentAttachmentIds(timeline([["a"], [], ["b", "c"]]))]).toEqual(["a", "b", "c"]);
        expect(sentAttachmentIds(undefined).size).toBe(0);
    });

    it("sends only stored and prepared attachments, with their reduced facts and no ordinal", () => {
        const pending = [stored("a"), stored("b"), stored("c", { state: "changed" }), stored("d")];
        const preparations: Record<string, Preparation> = {
            a: { status: "ready", meta: { width: 4, height: 3, nested: { no: 1 } } },
            b: { status: "failed", message: "bad" },
            c: { status: "ready", meta: {} },
            d: { status: "preparing" },
        };
        expect(readyToSend(pending, preparations)).toEqual([
            { id: "a", name: "a.png", kind: "image", mediaType: "image/png", bytes: 2048, sha256: "a".repeat(64), ordinal: null, meta: { width: 4, height: 3 } },
        ]);
    });

    it.each<[string, Partial<LocalAttachment>, Preparation | undefined, string | null]>([
        ["a changed file", { state: "changed" }, { status: "ready", meta: {} }, "Changed since it was attached"],
        ["a missing file", { state: "missing" }, { status: "failed", message: "x" }, "No longer on this computer"],
        ["a failed preparation", {}, { status: "failed", message: "Unsupported codec" }, "Unsupported codec"],
        ["a prepared file", {}, { status: "ready", meta: {} }, null],
    ])("%s shows its problem", (_, extra, preparation, problem) => expect(attachmentProblem(stored("a", extra), preparation, t)).toBe(problem));

    it.each<[string, number, number, boolean, string | null, boolean]>([
        ["dragging wins", 2, 11, true, "Drop to attach 2 files", false],
        ["one dragged file", 1, 0, true, "Drop to attach 1 file", false],
        ["nothing pending", 0, 0, true, null, false],
        ["eleven pending", 0, 11, true, "Send at most 10 files with one message.", true],
        ["images for a text-only model", 0, 1, false, "This model can't see images: a vision model describes them for it.", false],
        ["images for a vision model", 0, 1, true, "Files stay in this project folder. The agent reads small previews and excerpts only when it needs them.", false],
    ])("status line: %s", (_, dragging, count, vision, text, warning) => {
        const pending = Array.from({ length: count }, (_, i) => stored(`p${i}`));
        const status = attachmentStatus(dragging, pending, vision, t);
        expect(status?.text ?? null).toBe(text);
        if (status) expect(status.warning).toBe(warning);
    });
});

function fakeAttachments(overrides: Record<string, unknown> = {}) {
    return {
        available: true,
        pick: vi.fn(),
        importDrop: vi.fn(),
        pasteClipboard: vi.fn(async () => ({ kind: "none" as const, attachments: [], failures: [] })),
        importBytes: vi.fn(async (_w: string, _s: string, name: string) => stored(name, { name })),
        list: vi.fn(async () => [] as LocalAttachment[]),
        remove: vi.fn(async () => {}),
        open: vi.fn(async () => {}),
        prepare: vi.fn(async (_w: string, id: string) => ({ id, status: "ready", message: null, meta: { width: 2, height: 1 } })),
        thumbnail: vi.fn(async () => "data:image/jpeg;base64,AAAA"),
        cancel: vi.fn(async () => {}),
        onDropped: vi.fn(() => () => {}),
        onDragging: vi.fn(() => () => {}),
        onClipboardOffers: vi.fn(() => () => {}),
        ...overrides,
    };
}

describe("attachment actions", () => {
    const scope = { workspaceId: "f1", sessionId: "s1" };

    it("merges answers at the end of the cached list, replacing same ids, and toasts each failure", async () => {
        const cache = new QueryClient();
        cache.setQueryData(queryKeys.attachments("s1"), [stored("a"), stored("b")]);
        const attachments = fakeAttachments({ pick: vi.fn(async () => ({ attachments: [stored("a", { name: "new" }), stored("c")], failures: ["x.exe: refused", "y: too big"] })) });
        const shown = vi.spyOn(toast, "error");
        await attachmentActions({ attachments } as unknown as QuorvelClient, cache, scope, t).pick();
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => [a.id, a.name])).toEqual([
            ["b", "b.png"],
            ["a", "new"],
            ["c", "c.png"],
        ]);
        expect(shown.mock.calls.map((call) => call[0])).toEqual(["x.exe: refused", "y: too big"]);
        shown.mockRestore();
    });

    it("names the file dialog in the interface language", async () => {
        const attachments = fakeAttachments({ pick: vi.fn(async () => ({ attachments: [], failures: [] })) });
        await attachmentActions({ attachments } as unknown as QuorvelClient, new QueryClient(), scope, i18n.getFixedT("fr")).pick();
        expect(attachments.pick).toHaveBeenCalledWith("f1", "s1", i18n.getFixedT("fr")("qo.attachments.attach"));
        expect(attachments.pick.mock.calls[0]![2]).not.toBe("Attach files");
    });

    it("falls back to the web clipboard's images when the native clipboard has nothing, and says so when neither has", async () => {
        const cache = new QueryClient();
        const attachments = fakeAttachments();
        const actions = attachmentActions({ attachments } as unknown as QuorvelClient, cache, scope, t);
        const info = vi.spyOn(toast, "info");
        await actions.paste(() => []);
        expect(info).toHaveBeenCalledWith("The clipboard has no files or image to attach");
        // The test's document has no File.arrayBuffer; the web view's has.
        const image = Object.assign(new File(["xy"], "image.png", { type: "image/png" }), { arrayBuffer: async () => new Uint8Array([1, 2]).buffer });
        await actions.paste(() => [image]);
        expect(attachments.importBytes).toHaveBeenCalledTimes(1);
        expect(attachments.importBytes.mock.calls[0]!.slice(0, 3)).toEqual(["f1", "s1", "Pasted image 1.png"]);
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => a.name)).toEqual(["Pasted image 1.png"]);
        info.mockRestore();
    });

    it("shows the pasted images that were imported when another one fails, says the failure and reads the list again", async () => {
        const cache = new QueryClient();
        cache.setQueryData(queryKeys.attachments("s1"), [stored("a")]);
        const importBytes = vi.fn(async (_w: string, _s: string, name: string) => {
            if (name === "Pasted image 2.png") throw new Error("too large");
            return stored(name, { name });
        });
        const attachments = fakeAttachments({ importBytes });
        const image = () => Object.assign(new File(["xy"], "", { type: "image/png" }), { arrayBuffer: async () => new Uint8Array([1, 2]).buffer });
        const shown = vi.spyOn(toast, "error");
        const invalidate = vi.spyOn(cache, "invalidateQueries");
        await attachmentActions({ attachments } as unknown as QuorvelClient, cache, scope, t).paste(() => [image(), image(), image()]);
        expect(importBytes).toHaveBeenCalledTimes(3);
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => a.name)).toEqual(["a.png", "Pasted image 1.png", "Pasted image 3.png"]);
        expect(shown).toHaveBeenCalledTimes(1);
        expect(invalidate).toHaveBeenCalledWith({ queryKey: queryKeys.attachments("s1") });
        shown.mockRestore();
    });

    it("takes a native paste of files or an image as it is", async () => {
        const cache = new QueryClient();
        const attachments = fakeAttachments({ pasteClipboard: vi.fn(async () => ({ kind: "image" as const, attachments: [stored("p")], failures: [] })) });
        const fallback = vi.fn(() => []);
        await attachmentActions({ attachments } as unknown as QuorvelClient, cache, scope, t).paste(fallback);
        expect(fallback).not.toHaveBeenCalled();
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => a.id)).toEqual(["p"]);
    });

    it("cancels the preparation before removing, then drops the attachment from the list", async () => {
        const cache = new QueryClient();
        cache.setQueryData(queryKeys.attachments("s1"), [stored("a"), stored("b")]);
        const order: string[] = [];
        const attachments = fakeAttachments({
            cancel: vi.fn(async () => void order.push("cancel")),
            remove: vi.fn(async () => void order.push("remove")),
        });
        await attachmentActions({ attachments } as unknown as QuorvelClient, cache, scope, t).remove("a");
        expect(order).toEqual(["cancel", "remove"]);
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => a.id)).toEqual(["b"]);
    });
});

describe("composer attachments on screen", () => {
    function Harness({ timeline }: { timeline: SessionTimeline | null }) {
        const attachments = useComposerAttachments({ id: "s1", workspaceId: "f1" }, timeline, {
            workspaces: [{ id: "f1" }],
            active_id: null,
            application_paths: {},
        } as never);
        return createElement(
            "div",
            null,
            createElement(PendingAttachments, { attachments, modelTakesImages: true }),
            createElement("span", { "data-testid": "ready" }, attachments.ready.map((a) => a.id).join(",")),
            createElement("span", { "data-testid": "blocked" }, String(attachments.blocksSending)),
        );
    }

    async function show(attachments: ReturnType<typeof fakeAttachments>, timeline: SessionTimeline | null = emptyTimeline("s1")) {
        configureClient(() => ({ mode: "live", attachments }) as unknown as QuorvelClient);
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        const tree = (timeline: SessionTimeline | null) =>
            createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(Harness, { timeline })));
        let view: ReturnType<typeof render> | undefined;
        await act(async () => {
            view = render(tree(timeline));
        });
        return { loaded: (next: SessionTimeline) => act(async () => view!.rerender(tree(next))) };
    }

    it("prepares each stored attachment once, shows its facts and thumbnail, and sends only the prepared", async () => {
        let finish: (value: unknown) => void = () => {};
        const attachments = fakeAttachments({
            list: vi.fn(async () => [stored("a"), stored("b", { copied: false }), stored("c", { state: "changed" })]),
            prepare: vi.fn((_w: string, id: string) =>
                id === "a"
                    ? new Promise((resolve) => (finish = resolve))
                    : Promise.resolve({ id, status: "failed", message: null, meta: null }),
            ) as never,
        });
        await show(attachments);
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(3));
        expect(attachments.prepare.mock.calls.map((call) => call[1])).toEqual(["a", "b"]);
        // The preparing state lands a render after the chips appear.
        await waitFor(() => expect(screen.getByTestId("blocked").textContent).toBe("true"));
        const chips = () => screen.getAllByTestId("attachment-chip");
        expect(chips()[0]!.textContent).toContain("Preparing…");
        await waitFor(() => expect(chips()[1]!.textContent).toContain("This file could not be read."));
        expect(chips()[2]!.getAttribute("title")).toBe("Changed since it was attached");
        await act(async () => finish({ id: "a", status: "ready", message: null, meta: { width: 640, height: 480 } }));
        await waitFor(() => expect(chips()[0]!.textContent).toContain("640×480 · 2.0 KB"));
        expect(screen.getByTestId("ready").textContent).toBe("a");
        expect(screen.getByTestId("blocked").textContent).toBe("false");
        await waitFor(() => expect(screen.getByTestId("attachment-thumbnail").getAttribute("src")).toBe("data:image/jpeg;base64,AAAA"));
        expect(attachments.thumbnail).toHaveBeenCalledWith("f1", "a");
    });

    it("prepares two attachments at a time, the rest in turn, and skips one removed while it waited", async () => {
        const finishers = new Map<string, () => void>();
        const removed = new Set<string>();
        const attachments = fakeAttachments({
            list: vi.fn(async () => ["a", "b", "c", "d"].filter((id) => !removed.has(id)).map((id) => stored(id))),
            remove: vi.fn(async (_w: string, id: string) => void removed.add(id)),
            prepare: vi.fn(
                (_w: string, id: string) =>
                    new Promise((resolve) => finishers.set(id, () => resolve({ id, status: "ready", message: null, meta: null }))),
            ) as never,
        });
        await show(attachments);
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(4));
        const prepared = () => attachments.prepare.mock.calls.map((call) => call[1]);
        await waitFor(() => expect(prepared()).toEqual(["a", "b"]));
        fireEvent.click(screen.getByLabelText("Remove c.png"));
        await act(async () => finishers.get("a")!());
        // "c" was removed while it waited: "d" takes the freed slot.
        await waitFor(() => expect(prepared()).toEqual(["a", "b", "d"]));
        await act(async () => {
            finishers.get("b")!();
            finishers.get("d")!();
        });
        await waitFor(() => expect(screen.getByTestId("blocked").textContent).toBe("false"));
        expect(prepared()).toEqual(["a", "b", "d"]);
    });

    // After a restart the attachments list answers before the session's history: what was sent must not come back.
    it("offers nothing to send until the session's timeline is known, then only what no message took", async () => {
        const attachments = fakeAttachments({ list: vi.fn(async () => [stored("sent"), stored("kept")]) });
        // Not loaded yet (the composer is given the timeline query's data, undefined until it arrives).
        const { loaded } = await show(attachments, null);
        await waitFor(() => expect(attachments.list).toHaveBeenCalled());
        expect(screen.queryAllByTestId("attachment-chip")).toHaveLength(0);
        expect(screen.getByTestId("ready").textContent).toBe("");
        expect(attachments.prepare).not.toHaveBeenCalled();
        await loaded({ ...emptyTimeline("s1"), items: [{ kind: "user", id: "r1:user", runId: "r1", text: "Go", createdAt: "", attachments: [{ id: "sent" }] }] } as unknown as SessionTimeline);
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(1));
        await waitFor(() => expect(screen.getByTestId("ready").textContent).toBe("kept"));
        expect(attachments.prepare.mock.calls.map((call) => call[1])).toEqual(["kept"]);
    });

    it("leaves sent attachments out and removes a chip after cancelling its preparation", async () => {
        const attachments = fakeAttachments({ list: vi.fn(async () => [stored("sent"), stored("kept")]) });
        const timeline = { items: [{ kind: "user", attachments: [{ id: "sent" }] }] } as unknown as SessionTimeline;
        await show(attachments, timeline);
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(1));
        fireEvent.click(screen.getByLabelText("Remove kept.png"));
        await waitFor(() => expect(screen.queryAllByTestId("attachment-chip")).toHaveLength(0));
        expect(attachments.cancel).toHaveBeenCalledWith("kept");
        expect(attachments.remove).toHaveBeenCalledWith("f1", "kept");
    });
});

describe("pasting outside the text field", () => {
    function PasteHarness({ appended, available }: { appended: string[]; available: boolean }) {
        const attachments = useComposerAttachments({ id: "s1", workspaceId: "f1" }, emptyTimeline("s1"), {
            workspaces: available ? [{ id: "f1" }] : [],
            active_id: null,
            application_paths: {},
        } as never);
        usePasteToAttach(attachments, (text) => appended.push(text));
        return createElement("button", { "data-testid": "elsewhere" }, "x");
    }
    const paste = (target: Element, parts: Record<string, string>, files: { type: string; name: string }[] = []) => {
        const event = new Event("paste", { bubbles: true, cancelable: true });
        const types = [...Object.keys(parts), ...(files.length ? ["Files"] : [])];
        Object.defineProperty(event, "clipboardData", { value: { types, files, getData: (type: string) => parts[type] ?? "" } });
        act(() => void target.dispatchEvent(event));
        return event;
    };

    it.each([
        ["attachments available", true],
        ["no folder on this computer", false],
    ])("appends plain text to the draft (%s) and attaches images only when it can", async (_, available) => {
        const attachments = fakeAttachments();
        configureClient(() => ({ mode: "live", attachments }) as unknown as QuorvelClient);
        const appended: string[] = [];
        await act(async () => {
            render(createElement(QueryClientProvider, { client: new QueryClient() }, createElement(I18nextProvider, { i18n }, createElement(PasteHarness, { appended, available }))));
        });
        const elsewhere = screen.getByTestId("elsewhere");
        expect(paste(elsewhere, { "text/plain": "fog density 0.3" }).defaultPrevented).toBe(true);
        expect(appended).toEqual(["fog density 0.3"]);
        paste(elsewhere, {}, [{ type: "image/png", name: "image.png" }]);
        await waitFor(() => expect(attachments.pasteClipboard).toHaveBeenCalledTimes(available ? 1 : 0));
        // Inside an editable field a text paste is left to the field.
        const input = document.body.appendChild(document.createElement("textarea"));
        expect(paste(input, { "text/plain": "typed" }).defaultPrevented).toBe(false);
        expect(appended).toEqual(["fog density 0.3"]);
        input.remove();
    });
});

describe("pasting an image the clipboard holds alone", () => {
    function Harness() {
        const attachments = useComposerAttachments({ id: "s1", workspaceId: "f1" }, emptyTimeline("s1"), {
            workspaces: [{ id: "f1" }],
            active_id: null,
            application_paths: {},
        } as never);
        const onPaste = usePasteToAttach(attachments, () => {});
        return createElement(
            "div",
            null,
            createElement(PendingAttachments, { attachments, modelTakesImages: true }),
            createElement("textarea", { "data-testid": "field", onPaste }),
            createElement("span", { "data-testid": "blocked" }, String(attachments.blocksSending)),
        );
    }
    // The web view's clipboard must not be read: any look at it fails the test.
    const untouchedPaste = (target: Element) => {
        const event = new Event("paste", { bubbles: true, cancelable: true });
        const untouchable = new Proxy({}, { get: (_, key) => { throw new Error(`the web view's clipboard was read: ${String(key)}`); } });
        Object.defineProperty(event, "clipboardData", { value: untouchable });
        act(() => void target.dispatchEvent(event));
        return event;
    };

    it("attaches without reading the web view's clipboard, shows a chip from the key press, and a removed chip keeps nothing", async () => {
        let offer: (offers: readonly string[] | null) => void = () => {};
        const answers: ((value: unknown) => void)[] = [];
        const listed: LocalAttachment[] = [];
        const attachments = fakeAttachments({
            onClipboardOffers: vi.fn((callback: typeof offer) => {
                offer = callback;
                return () => {};
            }),
            pasteClipboard: vi.fn(() => new Promise((resolve) => answers.push(resolve))),
            list: vi.fn(async () => [...listed]),
        });
        configureClient(() => ({ mode: "live", attachments }) as unknown as QuorvelClient);
        const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        await act(async () => {
            render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(Harness))));
        });
        act(() => offer(["TARGETS", "image/png"]));
        const field = screen.getByTestId("field");
        expect(untouchedPaste(field).defaultPrevented).toBe(true);
        const chip = await screen.findByTestId("attachment-chip");
        expect(chip.dataset.pasting).toBe("true");
        expect(chip.textContent).toContain("From the clipboard");
        expect(chip.textContent).toContain("Preparing…");
        expect(screen.getByTestId("blocked").textContent).toBe("true");
        listed.push(stored("pasted"));
        await act(async () => answers[0]!({ kind: "image", attachments: [stored("pasted")], failures: [] }));
        await waitFor(() => expect(screen.getByTestId("attachment-chip").dataset.pasting).toBeUndefined());
        expect(screen.getByTestId("attachment-chip").textContent).toContain("pasted.png");

        // A second paste whose chip the artist removes: what it stored is removed again and never shown.
        untouchedPaste(field);
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(2));
        fireEvent.click(screen.getByLabelText("Remove From the clipboard"));
        await waitFor(() => expect(screen.getAllByTestId("attachment-chip")).toHaveLength(1));
        await act(async () => answers[1]!({ kind: "image", attachments: [stored("unwanted")], failures: [] }));
        await waitFor(() => expect(attachments.remove).toHaveBeenCalledWith("f1", "unwanted"));
        expect(screen.getAllByTestId("attachment-chip").map((c) => c.textContent)).toEqual([expect.stringContaining("pasted.png")]);
        expect(cache.getQueryData<LocalAttachment[]>(queryKeys.attachments("s1"))?.map((a) => a.id)).not.toContain("unwanted");
    });

    it("reads the web view's clipboard as before while the offers are unknown or carry text", async () => {
        let offer: (offers: readonly string[] | null) => void = () => {};
        const attachments = fakeAttachments({
            onClipboardOffers: vi.fn((callback: typeof offer) => {
                offer = callback;
                return () => {};
            }),
        });
        configureClient(() => ({ mode: "live", attachments }) as unknown as QuorvelClient);
        await act(async () => {
            render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: new QueryClient() }, createElement(Harness))));
        });
        for (const offers of [null, ["image/png", "text/html"]]) {
            act(() => offer(offers));
            const event = new Event("paste", { bubbles: true, cancelable: true });
            const read = vi.fn((type: string) => (type === "text/plain" ? "fog" : ""));
            Object.defineProperty(event, "clipboardData", { value: { types: ["text/plain"], files: [], getData: read } });
            act(() => void screen.getByTestId("field").dispatchEvent(event));
            expect(event.defaultPrevented).toBe(false);
            expect(read).toHaveBeenCalled();
        }
        expect(attachments.pasteClipboard).not.toHaveBeenCalled();
    });
});

describe("sent chips and file links", () => {
    it("shows ordinal, name and size, and opens the attachment from the session's folder", async () => {
        const attachments = fakeAttachments();
        configureClient(() => ({ attachments }) as unknown as QuorvelClient);
        render(
            createElement(
                QueryClientProvider,
                { client: new QueryClient() },
                createElement(I18nextProvider, { i18n }, createElement(SentAttachmentChips, {
                    workspaceId: "f1",
                    sessionId: "s1",
                    attachments: [{ id: "x", name: "rock.exr", kind: "image", mediaType: "image/x-exr", bytes: 3 * 1024 * 1024, sha256: "h", ordinal: 2, meta: {} }],
                })),
            ),
        );
        const chip = screen.getByTestId("sent-attachment");
        expect(chip.textContent).toBe("A2rock.exr3.0 MB");
        expect(chip.getAttribute("title")).toBe("Open rock.exr");
        fireEvent.click(chip);
        await waitFor(() => expect(attachments.open).toHaveBeenCalledWith("f1", "x"));
    });

    it.each([
        [{ exists: true, allowed: false }, "blocked", "/work/x.glb is outside your project folders or of a type that can't be opened from chat"],
        [{ exists: false, allowed: false }, "missing", "/work/x.glb no longer exists"],
        [{ exists: true, allowed: true }, "openable", "Open /work/x.glb"],
    ])("a link whose file is %j is %s", async (facts, state, title) => {
        const files = { info: vi.fn(async () => ({ path: "/work/x.glb", name: "x.glb", extension: "glb", bytes: 1, modified_ms: 1, ...facts })), open: vi.fn(async () => {}) };
        configureClient(() => ({ files }) as unknown as QuorvelClient);
        render(createElement(QueryClientProvider, { client: new QueryClient() }, createElement(I18nextProvider, { i18n }, createElement(FileLink, { target: "file:///work/x.glb" }))));
        const link = screen.getByTestId("file-link");
        await waitFor(() => expect(link.dataset.state).toBe(state));
        expect(link.getAttribute("title")).toBe(title);
        expect(link.textContent).toBe("x.glb");
        fireEvent.click(link);
        await Promise.resolve();
        // A blocked link still asks: the gate refuses it again and says why.
        expect(files.open).toHaveBeenCalledTimes(state === "missing" ? 0 : 1);
    });

    // A link to a file that is missing until the test says otherwise.
    const renderMissingLink = async (file: { exists: boolean }) => {
        const files = { info: vi.fn(async () => ({ path: "/work/x.glb", name: "x.glb", extension: "glb", bytes: 1, modified_ms: 1, exists: file.exists, allowed: true })), open: vi.fn(async () => {}) };
        configureClient(() => ({ files }) as unknown as QuorvelClient);
        render(createElement(QueryClientProvider, { client: new QueryClient() }, createElement(I18nextProvider, { i18n }, createElement(FileLink, { target: "/work/x.glb" }))));
        const link = screen.getByTestId("file-link");
        await waitFor(() => expect(link.dataset.state).toBe("missing"));
        return { files, link };
    };

    it("asks again about a missing file when the artist points at it or opens it, and opens it once it is there", async () => {
        const file = { exists: false };
        const { files, link } = await renderMissingLink(file);
        file.exists = true;
        fireEvent.pointerEnter(link);
        await waitFor(() => expect(link.dataset.state).toBe("openable"));
        file.exists = false;
        // Still openable in the cache: an openable link is not asked about on every pass of the pointer.
        fireEvent.pointerEnter(link);
        expect(files.info).toHaveBeenCalledTimes(2);
        fireEvent.click(link);
        await waitFor(() => expect(files.open).toHaveBeenCalledTimes(1));
    });

    it("opens a link that was missing when clicked once the file is there", async () => {
        const file = { exists: false };
        const { files, link } = await renderMissingLink(file);
        fireEvent.click(link);
        await waitFor(() => expect(files.info).toHaveBeenCalledTimes(2));
        expect(files.open).not.toHaveBeenCalled();
        file.exists = true;
        fireEvent.click(link);
        await waitFor(() => expect(files.open).toHaveBeenCalledTimes(1));
        expect(link.dataset.state).toBe("openable");
    });

    it("asks again about missing files only when the window regains focus", async () => {
        const cache = new QueryClient();
        cache.setQueryData(queryKeys.artifactInfo("/a"), { exists: false });
        cache.setQueryData(queryKeys.artifactInfo("/b"), { exists: true });
        cache.setQueryData(queryKeys.sessions, []);
        let focused = () => {};
        const focus = (onFocus: () => void) => {
            focused = onFocus;
            return () => {};
        };
        renderHook(() => useMissingFilesOnFocus(focus), { wrapper: ({ children }) => createElement(QueryClientProvider, { client: cache }, children) });
        const stale = () => [queryKeys.artifactInfo("/a"), queryKeys.artifactInfo("/b"), queryKeys.sessions].map((key) => cache.getQueryState(key)?.isInvalidated);
        expect(stale()).toEqual([false, false, false]);
        focused();
        expect(stale()).toEqual([true, false, false]);
    });

    it("makes its menu on the first context click, with Preview only when the link can be previewed", async () => {
        const files = { info: vi.fn(async () => ({ path: "/work/x.glb", name: "x.glb", extension: "glb", bytes: 1, modified_ms: 1, exists: true, allowed: true })), open: vi.fn(async () => {}) };
        configureClient(() => ({ files }) as unknown as QuorvelClient);
        const onPreview = vi.fn();
        render(
            createElement(
                QueryClientProvider,
                { client: new QueryClient() },
                createElement(I18nextProvider, { i18n }, createElement(FileLink, { target: "/work/x.glb", onPreview }), createElement(FileLink, { target: "/work/y.glb" })),
            ),
        );
        const [previewable, plain] = screen.getAllByTestId("file-link");
        expect(screen.queryByTestId("file-link-menu")).toBeNull();
        expect(previewable.getAttribute("aria-haspopup")).toBeNull();

        fireEvent.contextMenu(previewable);
        const menu = await screen.findByTestId("file-link-menu");
        expect(Array.from(menu.querySelectorAll("[role=menuitem]"), (item) => item.textContent)).toEqual(["Preview", "Open", "Show in folder", "Copy path"]);
        fireEvent.click(screen.getByText("Preview"));
        expect(onPreview).toHaveBeenCalledTimes(1);
        await waitFor(() => expect(screen.queryByTestId("file-link-menu")).toBeNull());

        fireEvent.contextMenu(plain);
        const other = await screen.findByTestId("file-link-menu");
        expect(Array.from(other.querySelectorAll("[role=menuitem]"), (item) => item.textContent)).toEqual(["Open", "Show in folder", "Copy path"]);
    });
});

describe("previews", () => {
    // The box's corners as the viewer's camera sees them, in normalised device coordinates.
    const cornersInView = (box: Box3, fov: number, aspect: number) => {
        const framing = frameBox(box, fov, aspect);
        const camera = new PerspectiveCamera(fov, aspect, framing.near, framing.far);
        camera.position.copy(framing.position);
        camera.lookAt(framing.target);
        camera.updateMatrixWorld();
        const corners: Vector3[] = [];
        for (const x of [box.min.x, box.max.x]) {
            for (const y of [box.min.y, box.max.y]) {
                for (const z of [box.min.z, box.max.z]) corners.push(new Vector3(x, y, z).project(camera));
            }
        }
        return { framing, corners };
    };

    it.each([
        ["a unit cube in a square view", new Box3(new Vector3(-0.5, -0.5, -0.5), new Vector3(0.5, 0.5, 0.5)), 1],
        ["a flat sheet in a square view", new Box3(new Vector3(0, 0, 0), new Vector3(6, 8, 0)), 1],
        ["a cube in a wide view", new Box3(new Vector3(-2, -2, -2), new Vector3(2, 2, 2)), 2],
        ["a tall column in a narrow view", new Box3(new Vector3(-1, 0, -1), new Vector3(1, 20, 1)), 0.5],
    ])("frames %s whole, from a raised front corner, filling a good part of the view", (_, box, aspect) => {
        const { framing, corners } = cornersInView(box, 40, aspect);
        expect(framing.target.toArray()).toEqual(box.getCenter(new Vector3()).toArray());
        const offset = framing.position.clone().sub(framing.target);
        expect(offset.x > 0 && offset.y > 0 && offset.z > 0).toBe(true);
        for (const corner of corners) {
            expect(Math.abs(corner.x)).toBeLessThan(1);
            expect(Math.abs(corner.y)).toBeLessThan(1);
            expect(Math.abs(corner.z)).toBeLessThan(1);
        }
        // Not framed from afar: the sphere around a long box leaves room along its length.
        expect(Math.max(...corners.map((c) => Math.max(Math.abs(c.x), Math.abs(c.y))))).toBeGreaterThan(0.4);
    });

    it("frames a point or an empty scene as one unit", () => {
        for (const box of [new Box3(new Vector3(1, 1, 1), new Vector3(1, 1, 1)), new Box3()]) {
            const framing = frameBox(box, 40, 1);
            expect(framing.near).toBeCloseTo(0.01);
            expect(framing.far).toBeCloseTo(100);
            expect(Number.isFinite(framing.position.length())).toBe(true);
        }
    });

    it("keeps a closed model's bytes only until another model is opened, and never those of a shown one or an image", async () => {
        const read = vi.fn(async (target: string) => new Uint8Array([target.length]));
        configureClient(() => ({ mode: "live", files: { read } }) as unknown as QuorvelClient);
        const cache = new QueryClient();
        const wrapper = ({ children }: { children: React.ReactNode }) => createElement(QueryClientProvider, { client: cache }, children);
        const open = async (target: string, kind: "model" | "image") => {
            const shown = renderHook(() => useArtifactBytes(target, kind), { wrapper });
            await waitFor(() => expect(shown.result.current.data).toBeDefined());
            return shown;
        };
        const held = () => cache.getQueryCache().findAll({ queryKey: ["quorvel", "artifact-bytes"] }).map((q) => q.queryKey[2]).sort();

        (await open("/p/a.glb", "model")).unmount();
        (await open("/p/sheet.png", "image")).unmount();
        const stillShown = await open("/p/b.glb", "model");
        expect(held()).toEqual(["/p/b.glb", "/p/sheet.png"]);
        (await open("/p/c.glb", "model")).unmount();
        expect(held()).toEqual(["/p/b.glb", "/p/c.glb", "/p/sheet.png"]);
        stillShown.unmount();
        // Opened again before another model: its bytes are still there, nothing is read.
        (await open("/p/c.glb", "model")).unmount();
        expect(read.mock.calls.map(([target]) => target)).toEqual(["/p/a.glb", "/p/sheet.png", "/p/b.glb", "/p/c.glb"]);
        (await open("/p/d.glb", "model")).unmount();
        expect(held()).toEqual(["/p/d.glb", "/p/sheet.png"]);
        cache.clear();
    });

    it.each([
        ["/a/sheet.PNG", "image/png"],
        ["/a/b.jpeg", "image/jpeg"],
        ["/a/b.JPG", "image/jpeg"],
        ["/a/b.webp", "image/webp"],
        ["/a/b.exr", null],
        ["/a/noext", null],
    ])("%s previews as %s", (path, type) => expect(previewImageType(path)).toBe(type));
});
