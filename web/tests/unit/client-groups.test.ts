import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { z } from "zod/mini";

import type { LocalAttachment, UpdatePhase } from "@/bindings/commands";
import { base64ToBytes, bytesToBase64 } from "@/features/api/base64";
import { createLiveClient, type Commands, type QuorvelClient } from "@/features/api/client";
import { createDemoClient } from "@/features/api/demo-client";
import { ApiContractError, QuorvelApiError } from "@/features/api/errors";
import { messageAttachmentFromLocal, reduceMeta } from "@/features/api/local-attachment";
import { answers } from "@/features/api/schemas";

import { installFakeBridge } from "./fake-bridge";

z.config({ jitless: true });

type Call = { name: string; args: unknown[] };

function recordingCommands(answer: (name: string, args: unknown[]) => unknown = () => ok(null)) {
    const calls: Call[] = [];
    const commands = new Proxy({} as Commands, {
        get: (_, name: string) =>
            async (...args: unknown[]) => {
                calls.push({ name, args });
                return answer(name, args);
            },
    });
    return { commands, calls };
}

const ok = (data: unknown) => ({ status: "ok", data });
const failed = (status: number | null, code: string | null = null) => ({
    status: "error",
    error: { kind: "http", message: "Refused", status, code, details: [] },
});

const attachment: LocalAttachment = {
    id: "att-1",
    session_id: "s1",
    name: "rock.png",
    extension: "png",
    kind: "image",
    media_type: "image/png",
    bytes: 12,
    sha256: "ab",
    copied: true,
    state: "ready",
    has_thumbnail: true,
    created_ms: 1,
};
const appStatus = {
    latest_version: "1.2.0",
    minimum_version: null,
    update_available: true,
    update_required: false,
    reason: null,
    notes: null,
    released_at: null,
    download_page: null,
};

// Answers that plain commands (no result wrapper) and wrapped ones give in the request-shape table.
const ANSWERS: Record<string, unknown> = {
    appsTestCancel: undefined,
    attachmentCancel: undefined,
    appQuit: undefined,
    updateInfo: { enabled: true, version: "1.0.0", platform: "linux-x86_64" },
    updateSnapshot: { phase: "idle" },
    appsList: ok({ apps: [], origin: "helper" }),
    attachmentList: ok([attachment]),
    attachmentThumbnail: ok("AAEC"),
    artifactRead: ok("AAEC/w=="),
    updateStatus: ok(appStatus),
    attachmentPasteClipboard: ok({ kind: "image", attachments: [attachment], failures: [] }),
};

describe("live client groups: request shapes", () => {
    type Row = { call: (c: QuorvelClient) => Promise<unknown>; name: string; args: unknown[]; result?: unknown };
    const rows: Row[] = [
        { call: (c) => c.apps.list(), name: "appsList", args: [], result: { apps: [], origin: "helper" } },
        { call: (c) => c.apps.locate("sculptor"), name: "appsLocate", args: ["sculptor"], result: null },
        { call: (c) => c.apps.choose("sculptor", "/opt/s/run"), name: "appsChoose", args: ["sculptor", "/opt/s/run"], result: undefined },
        { call: (c) => c.apps.choose("sculptor", null), name: "appsChoose", args: ["sculptor", null], result: undefined },
        { call: (c) => c.apps.setEnabled("sculptor", false), name: "appsSetEnabled", args: ["sculptor", false], result: undefined },
        { call: (c) => c.apps.cancelTest("sculptor"), name: "appsTestCancel", args: ["sculptor"] },
        { call: (c) => c.apps.icon("/opt/s"), name: "appIcon", args: ["/opt/s"], result: null },
        { call: (c) => c.apps.reveal("/opt/s"), name: "appReveal", args: ["/opt/s"], result: undefined },
        { call: (c) => c.apps.openLogFolder(), name: "appsOpenLogFolder", args: [], result: undefined },
        { call: (c) => c.attachments.pick("w1", "s1", "Joindre des fichiers"), name: "attachmentPick", args: ["w1", "s1", "Joindre des fichiers"] },
        { call: (c) => c.attachments.importDrop("d7", "w1", "s1"), name: "attachmentImportDrop", args: ["d7", "w1", "s1"] },
        { call: (c) => c.attachments.list("w1", "s1"), name: "attachmentList", args: ["w1", "s1"], result: [attachment] },
        { call: (c) => c.attachments.remove("w1", "att-1"), name: "attachmentRemove", args: ["w1", "att-1"], result: undefined },
        { call: (c) => c.attachments.open("w1", "att-1"), name: "attachmentOpen", args: ["w1", "att-1"], result: undefined },
        { call: (c) => c.attachments.prepare("w1", "att-1"), name: "attachmentPrepare", args: ["w1", "att-1"] },
        {
            call: (c) => c.attachments.thumbnail("w1", "att-1"),
            name: "attachmentThumbnail",
            args: ["w1", "att-1"],
            result: "data:image/jpeg;base64,AAEC",
        },
        { call: (c) => c.attachments.cancel("att-1"), name: "attachmentCancel", args: ["att-1"] },
        { call: (c) => c.files.info("a.glb"), name: "artifactInfo", args: ["a.glb"] },
        { call: (c) => c.files.open("a.glb"), name: "artifactOpen", args: ["a.glb"], result: undefined },
        { call: (c) => c.files.reveal("a.glb"), name: "artifactReveal", args: ["a.glb"], result: undefined },
        { call: (c) => c.files.read("a.glb"), name: "artifactRead", args: ["a.glb"], result: new Uint8Array([0, 1, 2, 255]) },
        { call: (c) => c.files.openWeb("https://x.test/d"), name: "linkOpenWeb", args: ["https://x.test/d"], result: undefined },
        { call: (c) => c.updates.info(), name: "updateInfo", args: [], result: ANSWERS.updateInfo },
        { call: (c) => c.updates.phase(), name: "updateSnapshot", args: [], result: { phase: "idle" } },
        { call: (c) => c.updates.download(), name: "updateDownload", args: [], result: undefined },
        { call: (c) => c.updates.install(), name: "updateInstall", args: [], result: undefined },
        { call: (c) => c.updates.quit(), name: "appQuit", args: [] },
        {
            call: (c) => c.updates.status(),
            name: "updateStatus",
            args: [],
            result: {
                latestVersion: "1.2.0",
                minimumVersion: null,
                updateAvailable: true,
                updateRequired: false,
                reason: null,
                notes: null,
                releasedAt: null,
                downloadPage: null,
            },
        },
    ];
    it.each(rows)("$name($args)", async (row) => {
        const { commands, calls } = recordingCommands((command) => (command in ANSWERS ? ANSWERS[command] : ok(null)));
        const answer = await row.call(createLiveClient(commands));
        expect(calls).toEqual([{ name: row.name, args: row.args }]);
        if ("result" in row) expect(answer).toEqual(row.result);
    });

    it.each([
        ["apps.list", (c: QuorvelClient) => c.apps.list()],
        ["attachments.importBytes", (c: QuorvelClient) => c.attachments.importBytes("w", "s", "a.png", new Uint8Array([1]))],
        ["files.read", (c: QuorvelClient) => c.files.read("x")],
        ["updates.download", (c: QuorvelClient) => c.updates.download()],
    ])("%s turns an error answer into a QuorvelApiError", async (_, call) => {
        const { commands } = recordingCommands(() => failed(426, "APP_UPDATE_REQUIRED"));
        await expect(call(createLiveClient(commands))).rejects.toMatchObject({
            name: "QuorvelApiError",
            status: 426,
            code: "APP_UPDATE_REQUIRED",
        });
    });

    it.each([
        ["files", "files"],
        ["image", "image"],
        ["text", "none"],
        ["none", "none"],
        [undefined, "none"],
    ])("a paste of kind %j reads as %j", async (kind, expected) => {
        const { commands } = recordingCommands(() => ok({ kind, attachments: [], failures: ["x: too big"] }));
        expect(await createLiveClient(commands).attachments.pasteClipboard("w", "s")).toEqual({
            kind: expected,
            attachments: [],
            failures: ["x: too big"],
        });
    });

    it.each([
        [{}, { version: null, commit: null, catalog_digest: null, commands: null }],
        [
            { version: "2.1", commit: "abc", catalog_digest: "d1", commands: ["apps"] },
            { version: "2.1", commit: "abc", catalog_digest: "d1", commands: ["apps"] },
        ],
        [{ version: "2.1", commands: null }, { version: "2.1", commit: null, catalog_digest: null, commands: null }],
    ])("helper build %j", async (build, expected) => {
        const { commands } = recordingCommands(() => ok(build));
        expect(await createLiveClient(commands).apps.helper()).toEqual(expected);
    });

    it("an update status of the wrong shape is a contract error named app status", async () => {
        const { commands } = recordingCommands(() => ok({ ...appStatus, update_required: "yes" }));
        const thrown = await createLiveClient(commands).updates.status().catch((e: unknown) => e);
        expect(thrown).toBeInstanceOf(ApiContractError);
        expect((thrown as Error).message).toBe("The API returned an unexpected app status (update_required).");
    });
});

describe("apps test channel", () => {
    afterEach(() => {
        delete window.__QUORVEL_BRIDGE__;
    });

    it("passes every stage to the callback in order, then answers the result", async () => {
        const bridge = installFakeBridge(() => undefined);
        const stages: string[] = [];
        let finish: (value: unknown) => void = () => {};
        const { commands, calls } = recordingCommands(() => new Promise((resolve) => (finish = resolve)));
        const pending = createLiveClient(commands).apps.test("sculptor", (stage) => stages.push(stage));
        await Promise.resolve();
        const [id, channel] = calls[0].args as [string, { id: number; toJSON(): string }];
        expect([calls[0].name, id, channel.toJSON()]).toEqual(["appsTest", "sculptor", `__CHANNEL__:${channel.id}`]);
        // Out of order on the wire; the channel puts them back in order.
        bridge.push(channel.id, { index: 1, message: "building_scene" });
        bridge.push(channel.id, { index: 0, message: "starting_app" });
        bridge.push(channel.id, { index: 2, message: "saving" });
        bridge.push(channel.id, { index: 3, end: null });
        const result = { ok: true, id: "sculptor", version: "4.2", seconds: 12, preview: null, reason: null };
        finish(ok(result));
        expect(await pending).toEqual(result);
        expect(stages).toEqual(["starting_app", "building_scene", "saving"]);
        expect(bridge.callbacks.has(channel.id)).toBe(false);
    });
});

describe("preview bytes through the real commands", () => {
    afterEach(() => {
        delete window.__QUORVEL_BRIDGE__;
    });

    it.each([
        ["the shell hands the bytes over", new Uint8Array([0, 1, 2, 255])],
        ["the shell answers base64 text", "AAEC/w=="],
    ])("asks for the file as bytes; %s", async (_, answer) => {
        const bridge = installFakeBridge(() => answer);
        const bytes = await createLiveClient().files.read("/p/ship.glb");
        expect(Array.from(bytes)).toEqual([0, 1, 2, 255]);
        expect(bridge.calls).toEqual([{ command: "artifact_read", args: { target: "/p/ship.glb" }, options: { as: "bytes" } }]);
    });

    it("a refusal is the command's error", async () => {
        installFakeBridge(() => {
            throw { kind: "validation", message: "This file is too large to preview.", status: null, code: null, details: null };
        });
        await expect(createLiveClient().files.read("/p/huge.glb")).rejects.toMatchObject({ kind: "validation", message: "This file is too large to preview." });
    });
});

describe("event listeners of the groups", () => {
    it.each([
        ["quorvel://files-dropped", (c: QuorvelClient, cb: (p: unknown) => void) => c.attachments.onDropped(cb), { drop_id: "d1", names: ["a.png"] }],
        ["quorvel://files-dragging", (c: QuorvelClient, cb: (p: unknown) => void) => c.attachments.onDragging(cb), 3],
        ["quorvel://update", (c: QuorvelClient, cb: (p: unknown) => void) => c.updates.onPhase(cb), { phase: "ready", version: "2.0.0" }],
    ])("%s passes its payload on and unsubscribes once registered", async (event, subscribe, payload) => {
        const unlisten = vi.fn();
        const handlers = new Map<string, (e: { payload: unknown }) => void>();
        const listen = vi.fn(async (name: string, handler: (e: { payload: unknown }) => void) => {
            handlers.set(name, handler);
            return unlisten;
        });
        const seen: unknown[] = [];
        const stop = subscribe(createLiveClient(recordingCommands().commands, listen as never), (p) => seen.push(p));
        handlers.get(event)?.({ payload });
        expect(seen).toEqual([payload]);
        await Promise.resolve();
        stop();
        expect(unlisten).toHaveBeenCalledTimes(1);
    });

    it("passes the clipboard's offers on as names, and anything else as not known", () => {
        const handlers = new Map<string, (e: { payload: unknown }) => void>();
        const listen = vi.fn(async (name: string, handler: (e: { payload: unknown }) => void) => {
            handlers.set(name, handler);
            return () => {};
        });
        const seen: unknown[] = [];
        createLiveClient(recordingCommands().commands, listen as never).attachments.onClipboardOffers((offers) => seen.push(offers));
        for (const payload of [{ offers: ["TARGETS", "image/png"] }, { offers: null }, { offers: [1] }, null, "image/png"])
            handlers.get("quorvel://clipboard-offers")?.({ payload });
        expect(seen).toEqual([["TARGETS", "image/png"], null, null, null, null]);
    });
});

describe("base64 of byte payloads", () => {
    const bytesOf = (length: number) => Uint8Array.from({ length }, (_, i) => (i * 7 + (i >> 8)) & 0xff);

    it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 100_000])("%i bytes encode as standard base64 and round-trip", (length) => {
        const bytes = bytesOf(length);
        const text = bytesToBase64(bytes);
        expect(text).toBe(Buffer.from(bytes).toString("base64"));
        const back = base64ToBytes(text);
        expect(back).toBeInstanceOf(Uint8Array);
        // Buffer comparison: element-by-element deep equality is very slow on 100,000 bytes.
        expect(Buffer.compare(Buffer.from(back), Buffer.from(bytes))).toBe(0);
    });

    it("converts in pieces of at most 32,768 bytes", () => {
        const spy = vi.spyOn(String, "fromCharCode");
        try {
            bytesToBase64(bytesOf(100_000).buffer);
            expect(spy.mock.calls.map((call) => call.length)).toEqual([32_768, 32_768, 32_768, 1_696]);
        } finally {
            spy.mockRestore();
        }
    });

    it("importBytes sends a 100,000-byte buffer that decodes back to the same bytes", async () => {
        const { commands, calls } = recordingCommands(() => ok(attachment));
        const bytes = bytesOf(100_000);
        await createLiveClient(commands).attachments.importBytes("w1", "s1", "paste.png", bytes.buffer);
        const [workspaceId, sessionId, name, data] = calls[0].args as string[];
        expect([calls[0].name, workspaceId, sessionId, name]).toEqual(["attachmentImportBytes", "w1", "s1", "paste.png"]);
        expect(Buffer.compare(Buffer.from(data, "base64"), Buffer.from(bytes))).toBe(0);
        expect(data.length).toBe(Math.ceil(100_000 / 3) * 4);
    });
});

describe("app status answers", () => {
    const cases: { name: string; input: unknown; expected?: Record<string, unknown>; error?: string }[] = [
        {
            name: "absent versions read as null",
            input: { update_available: false, update_required: false, notes: null, released_at: null, download_page: null },
            expected: { latestVersion: null, minimumVersion: null, reason: null },
        },
        {
            name: "a required update with its reason",
            input: { ...appStatus, update_required: true, reason: "minimum_version", minimum_version: "1.2.0" },
            expected: { updateRequired: true, reason: "minimum_version", minimumVersion: "1.2.0" },
        },
        { name: "catalog reason", input: { ...appStatus, reason: "catalog" }, expected: { reason: "catalog" } },
        { name: "an unknown reason reads as null", input: { ...appStatus, reason: "policy" }, expected: { reason: null } },
        {
            name: "notes, release time and download page",
            input: { ...appStatus, notes: "Fixes", released_at: "2026-12-01T00:00:00Z", download_page: "https://x.test/dl" },
            expected: { notes: "Fixes", releasedAt: "2026-12-01T00:00:00Z", downloadPage: "https://x.test/dl" },
        },
        { name: "update_available is required", input: { ...appStatus, update_available: undefined }, error: "(update_available)" },
        { name: "an empty release time is refused", input: { ...appStatus, released_at: "" }, error: "(released_at)" },
        { name: "a numeric version is refused", input: { ...appStatus, latest_version: 2 }, error: "(latest_version)" },
        { name: "not an object", input: "up to date", error: "((root))" },
    ];
    it.each(cases)("$name", ({ input, expected, error }) => {
        if (error !== undefined) {
            expect(() => answers.appStatus(input)).toThrow(`The API returned an unexpected app status ${error}.`);
        } else {
            expect(answers.appStatus(input)).toMatchObject(expected as object);
        }
    });
});

describe("message attachment from a local attachment", () => {
    it("takes the local fields, an unknown kind as native, no ordinal", () => {
        expect(messageAttachmentFromLocal({ ...attachment, kind: "archive" }, { width: 4 })).toEqual({
            id: "att-1",
            name: "rock.png",
            kind: "native",
            mediaType: "image/png",
            bytes: 12,
            sha256: "ab",
            ordinal: null,
            meta: { width: 4 },
        });
        expect(messageAttachmentFromLocal(attachment, null).kind).toBe("image");
    });

    const many = Object.fromEntries(Array.from({ length: 30 }, (_, i) => [`k${i}`, i]));
    it.each([
        ["null", null, {}],
        ["an array", [1, 2], {}],
        ["a text", "meta", {}],
        [
            "small values kept in order",
            { a: null, b: true, c: 1.5, d: "x".repeat(200), e: [1, "two"], f: Array(16).fill(0) },
            { a: null, b: true, c: 1.5, d: "x".repeat(200), e: [1, "two"], f: Array(16).fill(0) },
        ],
        ["a text over 200 characters", { d: "x".repeat(201), ok: 1 }, { ok: 1 }],
        ["a key over 40 characters", { ["k".repeat(41)]: 1, ["k".repeat(40)]: 2 }, { ["k".repeat(40)]: 2 }],
        ["a list over 16 items", { f: Array(17).fill(0), ok: 1 }, { ok: 1 }],
        ["a list holding objects or bools", { f: [{}], g: [true], ok: 1 }, { ok: 1 }],
        ["a nested object", { size: { w: 1 }, ok: 1 }, { ok: 1 }],
        ["at most 24 entries", many, Object.fromEntries(Array.from({ length: 24 }, (_, i) => [`k${i}`, i]))],
        [
            "skipped entries do not count toward the 24",
            { bad: {}, ...many },
            Object.fromEntries(Array.from({ length: 24 }, (_, i) => [`k${i}`, i])),
        ],
    ])("meta: %s", (_, meta, expected) => expect(reduceMeta(meta)).toEqual(expected));

    it("keeps a __proto__ key as an ordinary entry", () => {
        const reduced = reduceMeta(JSON.parse('{"__proto__": 3, "w": 1}'));
        expect(Object.getPrototypeOf(reduced)).toBe(Object.prototype);
        expect(Object.entries(reduced)).toEqual([
            ["__proto__", 3],
            ["w", 1],
        ]);
    });
});

describe("demo client groups", () => {
    let client: QuorvelClient;
    beforeEach(() => {
        vi.useFakeTimers();
        client = createDemoClient();
    });
    afterEach(() => vi.useRealTimers());

    const expectFailure = async (call: Promise<unknown>, kind: string, message: string) => {
        const thrown = await call.catch((e: unknown) => e);
        expect(thrown).toBeInstanceOf(QuorvelApiError);
        expect(thrown).toMatchObject({ kind, message });
    };

    it.each([
        ["files.info", (c: QuorvelClient) => c.files.info("a.glb")],
        ["files.open", (c: QuorvelClient) => c.files.open("a.glb")],
        ["files.reveal", (c: QuorvelClient) => c.files.reveal("a.glb")],
        ["files.read", (c: QuorvelClient) => c.files.read("a.glb")],
        ["attachments.pick", (c: QuorvelClient) => c.attachments.pick("w", "s", "Attach files")],
        ["attachments.open", (c: QuorvelClient) => c.attachments.open("w", "a")],
    ])("%s fails: files are not available", (_, call) =>
        expectFailure(call(client), "executor", "Files are not available in demo mode"),
    );

    it("thumbnails are not found", () => expectFailure(client.attachments.thumbnail("w", "a"), "not_found", "No preview in demo mode"));

    it("keeps imported bytes per session and removes them", async () => {
        const added = await client.attachments.importBytes("w", "s1", "Shot.PNG", new Uint8Array(5));
        expect(added).toMatchObject({ session_id: "s1", name: "Shot.PNG", kind: "image", bytes: 5 });
        expect((await client.attachments.list("w", "s1")).map((a) => a.id)).toEqual([added.id]);
        expect(await client.attachments.list("w", "s2")).toEqual([]);
        await client.attachments.remove("w", added.id);
        expect(await client.attachments.list("w", "s1")).toEqual([]);
    });

    it("runs an application test through its four stages", async () => {
        const stages: string[] = [];
        const result = client.apps.test("sculptor", (stage) => stages.push(stage));
        await vi.runAllTimersAsync();
        expect(stages).toEqual(["starting_app", "building_scene", "saving", "checking"]);
        expect(await result).toMatchObject({ ok: true, id: "sculptor", version: "4.2", reason: null });
        await expect(client.apps.setEnabled("nope", true)).rejects.toThrow("Unknown application.");
    });

    it("refuses requests while the update scenario refuses this version, and not before or after", async () => {
        await expect(client.listSessions()).resolves.toBeInstanceOf(Array);
        client.demo?.setUpdateScenario("required");
        await expectFailure(client.listSessions(), "http", "Update Quorvel to continue.");
        await expect(client.billingSummary()).rejects.toMatchObject({ status: 426, code: "APP_UPDATE_REQUIRED" });
        // The status itself still answers: it is how the interface learns the update is required.
        expect(await client.updates.status()).toMatchObject({ updateRequired: true, reason: "minimum_version", latestVersion: "0.2.0" });
        client.demo?.setUpdateScenario("current");
        await expect(client.listDevices()).resolves.toBeInstanceOf(Array);
    });

    it("simulates download, install and the restart into the new version", async () => {
        const phases: UpdatePhase["phase"][] = [];
        client.updates.onPhase((phase) => phases.push(phase.phase));
        client.demo?.setUpdateScenario("available");
        await client.updates.download();
        await client.updates.download(); // ignored while under way
        await vi.runAllTimersAsync();
        expect(await client.updates.phase()).toEqual({ phase: "ready", version: "0.2.0" });
        const installing = client.updates.install();
        await vi.runAllTimersAsync();
        await installing;
        expect(phases.filter((p, i) => p !== phases[i - 1])).toEqual(["checking", "downloading", "ready", "installing", "idle"]);
        expect(await client.updates.info()).toMatchObject({ enabled: true, version: "0.2.0" });
        expect(await client.updates.status()).toMatchObject({ updateAvailable: false, updateRequired: false });
    });

    it("a download with nothing offered fails as unavailable; install without a download is refused", async () => {
        await client.updates.download();
        await vi.runAllTimersAsync();
        expect(await client.updates.phase()).toEqual({ phase: "failed", step: "download", reason: "unavailable" });
        await expect(client.updates.install()).rejects.toBeInstanceOf(QuorvelApiError);
    });
});
