import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { ExecutorSnapshot } from "@/bindings/commands";
import { configureClient } from "@/features/api/holder";
import { useAppsStore } from "@/features/apps/apps-store";
import { queryKeys } from "@/features/api/query";
import type { Device, Session } from "@/features/api/schemas";
import { appsInUse, artifacts, computerCard, previewedRevision, receiptTone, receipts } from "@/features/inspector/inspector-model";
import { InspectorPanel } from "@/features/inspector/inspector-panel";
import { emptyTimeline, newToolItem } from "@/features/runs/timeline";
import type { OutcomeItem, SessionTimeline, ToolItem, ToolStatus } from "@/features/runs/types";
import { builtAssets, outcomeText, stepActivity, stepStatus } from "@/features/conversation/steps";
import { i18n } from "@/i18n";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { deliverable } from "./conversation-fixtures";

const en = i18n.getFixedT("en");
const t = (key: string, values?: Record<string, unknown>) => en(key, values ?? {});
const at = "2026-12-14T10:00:00Z";

const helper = (extra: Partial<ExecutorSnapshot>): ExecutorSnapshot => ({ state: "connected", workspace_id: "w", device_id: "dev-here", ...extra }) as ExecutorSnapshot;
const device = (id: string, name: string, online: boolean): Device => ({ id, name, createdAt: at, workspaceId: online ? "w" : null, status: online ? "online" : "offline" });

const step = (id: string, status: ToolStatus, extra: Partial<ToolItem> = {}) => newToolItem({ id, runId: "r", operation: "maya.create_cube", createdAt: at, status, ...extra });
const built = (id: string, project: string, extra: { source?: string; args?: Record<string, never> } = {}) =>
    step(id, "succeeded", {
        arguments: { ...(extra.source ? { source: extra.source } : {}), requirements: { root: "hero_chair_root" } } as never,
        deliverable: deliverable({ nativeProject: project, technicalAcceptance: "PASSED", application: "maya" }),
    });

describe("computer card", () => {
    it.each([
        ["a session without a device, even while the helper is connected", null, helper({}), [], ["No apps", "Plan and explain only", "idle", false]],
        ["this computer, ready", "dev-here", helper({}), [], ["This computer", "Ready", "ok", false]],
        ["this computer, getting ready", "dev-here", helper({ state: "connecting" }), [], ["This computer", "Getting your apps ready", "active", true]],
        ["this computer with an issue", "dev-here", helper({ state: "error", last_error: { code: "catalog_mismatch", message: "x" } } as never), [], ["This computer", "Quorvel needs an update.", "error", false]],
        ["another device, online", "dev-2", helper({}), [device("dev-2", "Render box", true)], ["Render box", "Online", "ok", false]],
        ["another device, offline", "dev-2", helper({}), [device("dev-2", "Render box", false)], ["Render box", "Offline", "idle", false]],
        ["an unknown device", "dev-9", null, [], ["Unknown computer", "Offline", "idle", false]],
    ] as const)("%s", (_, deviceId, snapshot, devices, [name, status, tone, pulsing]) => {
        const card = computerCard({ deviceId }, snapshot, devices as readonly Device[], t);
        expect([card.name, card.status, card.tone, card.pulsing]).toEqual([name, status, tone, pulsing]);
    });

    // The applications page's reconnect flag (a reconnect or an apply under way) counts here too.
    it.each([
        ["a stopped helper while a reconnect runs", "stopped", true, ["Reconnecting", "active", true]],
        ["a connected helper while a reconnect still runs", "connected", true, ["Ready", "ok", false]],
        ["a stopped helper without a reconnect", "stopped", false, ["Not connected", "error", false]],
    ] as const)("reads %s as the applications page does", (_, state, reconnecting, [status, tone, pulsing]) => {
        const card = computerCard({ deviceId: "dev-here" }, helper({ state }), [], t, reconnecting);
        expect([card.status, card.tone, card.pulsing]).toEqual([status, tone, pulsing]);
    });

    it("lists the ready applications with the version in use", () => {
        const app = (name: string, enabled: boolean, installs: { version: string | null; executable: string; supported?: boolean }[], chosen: string | null = null) =>
            ({ id: name, name, vendor: "", installs: installs.map((i) => ({ location: "", source: "standard", supported: true, ...i })), chosen, searched: [], enabled }) as never;
        const report = {
            origin: "helper" as const,
            apps: [
                app("Maya", true, [{ version: "2026", executable: "/a" }, { version: "2025", executable: "/b" }], "/b"),
                app("Blender", true, [{ version: null, executable: "/c" }]),
                app("Nuke", false, [{ version: "15", executable: "/d" }]),
                app("Houdini", true, [{ version: "19", executable: "/e", supported: false }]),
            ],
        };
        expect(appsInUse(report)).toBe("Maya 2025, Blender");
        expect(appsInUse({ origin: "helper", apps: [] })).toBeNull();
    });
});

describe("the \"Using\" line", () => {
    const install = (version: string | null, executable: string, supported = true) => ({ version, executable, location: executable, source: "standard", supported });
    const app = (id: string, name: string, installs: ReturnType<typeof install>[], extra: { chosen?: string; enabled?: boolean } = {}) =>
        ({ id, name, vendor: "", installs, chosen: extra.chosen ?? null, searched: [], enabled: extra.enabled ?? true }) as never;
    const failed = (reason: string) => ({ status: "failed" as const, stage: null, startedAt: 0, result: { ok: false, id: "", version: null, seconds: null, preview: null, reason } });
    // Each row: the applications list, the last tests, and the line's list (null: no line).
    it.each([
        ["the version in use, in the list's order", [app("blender", "Blender", [install("4.2", "/b42")]), app("maya", "Maya", [install("2026", "/m26")])], {}, "Blender 4.2, Maya 2026"],
        ["the chosen install's version, not the newest", [app("maya", "Maya", [install("2026", "/m26"), install("2025", "/m25")], { chosen: "/m25" })], {}, "Maya 2025"],
        ["the name alone when the version is unknown", [app("blender", "Blender", [install(null, "/b")])], {}, "Blender"],
        // Not ready: the chosen program is gone, even though another install is there.
        ["a chosen program that is gone", [app("nuke", "Nuke", [install("15", "/n15")], { chosen: "/gone/Nuke14" }), app("blender", "Blender", [install("4.2", "/b")])], {}, "Blender 4.2"],
        // Not ready: the first install, the one in use, is too old; a newer one further down does not stand in for it.
        ["a program in use that is too old", [app("houdini", "Houdini", [install("18", "/h18", false), install("20", "/h20")])], {}, null],
        ["an application switched off", [app("blender", "Blender", [install("4.2", "/b")], { enabled: false })], {}, null],
        ["an application whose last test failed", [app("blender", "Blender", [install("4.2", "/b")])], { blender: failed("timed_out") }, null],
        ["an application whose last test was cancelled", [app("blender", "Blender", [install("4.2", "/b")])], { blender: failed("cancelled") }, "Blender 4.2"],
        ["no installs at all", [app("maya", "Maya", [])], {}, null],
    ] as const)("%s", (_, apps, tests, line) => {
        expect(appsInUse({ origin: "helper", apps: [...apps] } as never, tests as never)).toBe(line);
    });

    it("says nothing before the helper's catalog has arrived", () => {
        expect(appsInUse({ origin: "catalog_pending", apps: [app("blender", "Blender", [install("4.2", "/b")])] } as never)).toBeNull();
    });
});

describe("receipt colours", () => {
    it.each([
        ["succeeded", {}, "ok"],
        // A failed check does not change a succeeded step's colour in the receipts.
        ["succeeded", { deliverable: deliverable({ nativeProject: "/p/a.mb", technicalAcceptance: "FAILED", application: "maya" }) }, "ok"],
        ["failed", {}, "error"],
        ["uncertain", {}, "warning"],
        ["denied", {}, "muted"],
        ["cancelled", {}, "muted"],
    ] as const)("%s %j", (status, extra, tone) => {
        expect(receiptTone(step("s", status as ToolStatus, extra as Partial<ToolItem>))).toBe(tone);
    });
});

describe("receipts, artifacts and assets", () => {
    it("lists the 30 newest of 40 finished steps, leaving out active ones", () => {
        const items = [...Array.from({ length: 40 }, (_, i) => step(`s${i}`, "succeeded")), step("live", "running"), step("wait", "awaiting_approval")];
        const listed = receipts({ ...emptyTimeline("x"), items });
        expect(listed).toHaveLength(30);
        expect(listed[0].id).toBe("s39");
        expect(listed[29].id).toBe("s10");
    });

    it("lists a shared stored result once, under the first step's operation", () => {
        const stored = { ref: "res-1", sha256: null, bytes: null };
        const items = [
            step("a", "succeeded", { operation: "maya.export", storedResult: stored }),
            step("b", "succeeded", { operation: "maya.render", storedResult: stored }),
        ];
        expect(artifacts({ ...emptyTimeline("x"), items })).toEqual([{ ref: "res-1", operation: "maya.export", requestId: "a" }]);
    });

    it("counts a saved scene as recorded, after the references and once", () => {
        const saved = (id: string, path: string, ref: string | null = null) =>
            step(id, "succeeded", {
                operation: "blender.run_python",
                deliverable: deliverable({ nativeProject: path }),
                storedResult: ref === null ? null : { ref, sha256: null, bytes: null },
            });
        const items = [saved("a", "/p/crate.blend"), saved("b", "/p/crate.blend", "res-1"), step("c", "failed")];
        expect(artifacts({ ...emptyTimeline("x"), items })).toEqual([
            { ref: "res-1", operation: "blender.run_python", requestId: "b" },
            { ref: "/p/crate.blend", operation: "blender.run_python", requestId: "a" },
        ]);
    });

    it("continues an asset from a revision it was built from, and adds no revision for the same path", () => {
        const items = [built("a", "/p/chair_v1.mb"), built("b", "/p/chair_v2.mb", { source: "file:///p/chair_v1.mb" }), built("c", "/p/chair_v2.mb", { source: "/p/chair_v1.mb" })];
        const [asset, ...rest] = builtAssets(items);
        expect(rest).toEqual([]);
        expect(asset.name).toBe("hero chair");
        expect(asset.revisions.map((r) => [r.number, r.parent, r.latest])).toEqual([
            [1, null, false],
            [2, 1, true],
        ]);
        expect(previewedRevision([asset], "/p/chair_v2.mb")?.revision.number).toBe(2);
        expect(previewedRevision([asset], "/p/elsewhere.mb")).toBeNull();
    });
});

describe("step texts", () => {
    it.each([
        ["maya.create_sphere", {}, "createObjects", "maya"],
        ["houdini.script", { source: "/p/a.hip" }, "updateModel", "houdini"],
        ["houdini__run_script", {}, "runOperation", "houdini"],
        ["workflow__draft", {}, "planWorkflow", null],
        ["nuke.script", {}, "buildComposite", "nuke"],
        ["job__wait", {}, "waitForJob", null],
        ["maya.list_nodes", {}, "inspectScene", "maya"],
    ])("%s", (operation, args, key, application) => {
        const a = stepActivity(newToolItem({ id: "x", runId: "r", operation, createdAt: at, arguments: args, application: null }));
        expect([a.key, a.application]).toEqual([key, application]);
    });

    it("reads a built step whose check failed as Built with a warning tone", () => {
        const item = step("x", "succeeded", { deliverable: { technicalAcceptance: "FAILED", failed: [] } as never });
        expect(stepStatus(item)).toMatchObject({ key: "qo.outcome.built", tone: "warning" });
    });

    it.each([
        ["deadline", "This request ran out of time. Ask Quorvel to continue."],
        ["something_else", "This request reached its limit before finishing. Ask Quorvel to continue."],
    ])("budget outcome with reason %s", (reason, text) => {
        const item: OutcomeItem = { kind: "outcome", id: "o", runId: "r", outcome: "budget_exhausted", reason, unfinished: [], createdAt: at };
        expect(outcomeText(item, t, "en")).toBe(text);
    });
});

describe("inspector panel", () => {
    const session: Session = { id: "s1", title: "Chair", deviceId: null, workspaceId: "w", application: null, createdAt: at, updatedAt: at };
    let queryClient: QueryClient;

    beforeEach(async () => {
        await i18n.changeLanguage("en");
        configureClient(() => ({ executor: { onStatus: () => () => {}, status: async () => null }, listDevices: async () => [], listSessions: async () => [session] }) as never);
        queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        queryClient.setQueryData(queryKeys.sessions, [session]);
        useWorkspaceStore.setState({ account: { id: "a", email: "a@b.c", role: "member" } as never, view: "session", activeSessionId: "s1", previewPath: null });
    });
    afterEach(cleanup);

    const show = () =>
        render(createElement(QueryClientProvider, { client: queryClient }, createElement(I18nextProvider, { i18n }, createElement(InspectorPanel))));

    it("shows the empty text without an open session", () => {
        useWorkspaceStore.setState({ activeSessionId: null });
        show();
        expect(screen.getByTestId("inspector-empty").textContent).toBe("Open a session to see what it made and where it works.");
    });

    it("previews a built asset's latest revision from its row and opens Details on demand", async () => {
        const timeline: SessionTimeline = {
            ...emptyTimeline("s1"),
            items: [built("a", "/p/chair_v1.mb"), built("b", "/p/chair_v2.mb", { source: "/p/chair_v1.mb" })],
            usage: { modelCalls: 4, toolCalls: 2, inputTokens: 1, outputTokens: 1 },
        };
        queryClient.setQueryData(queryKeys.timeline("s1"), timeline);
        show();
        expect(screen.getByTestId("inspector-asset").textContent).toContain("2 revs");
        expect(screen.getByTestId("computer-card").textContent).toContain("No apps");
        expect(screen.queryByTestId("inspector-details")).toBeNull();
        fireEvent.click(screen.getByTestId("inspector-details-toggle"));
        expect(screen.getAllByTestId("inspector-receipt")).toHaveLength(2);
        // A receipt reads as the step does in the conversation; the operation's name is only its tooltip.
        const label = screen.getAllByTestId("inspector-receipt")[0].querySelector("[title]") as HTMLElement;
        expect(label.title).toBe("maya.create_cube");
        expect(label.textContent).not.toContain("maya.create_cube");
        expect(label.textContent).toContain("Maya");
        expect(screen.getByTestId("inspector-usage").textContent).toBe("4 model calls · 2 tool calls");
        await act(async () => fireEvent.click(screen.getByTestId("inspector-asset")));
        expect(useWorkspaceStore.getState().previewPath).toBe("/p/chair_v2.mb");
        expect(screen.getByTestId("preview-revision-of").textContent).toBe("Revision 2 of 2");
    });

    it.each([
        ["en", 1, 1, "1 model call · 1 tool call"],
        ["en", 0, 12, "0 model calls · 12 tool calls"],
        ["fr", 1, 2, "1 appel au modèle · 2 appels d’outils"],
        ["ar", 1, 2, "استدعاء واحد للنموذج · استدعاءان للأدوات"],
        ["ar", 5, 11, "5 استدعاءات للنموذج · 11 استدعاءً للأدوات"],
    ])("counts the last run's calls in %s: %d and %d", async (lng, modelCalls, toolCalls, text) => {
        queryClient.setQueryData(queryKeys.timeline("s1"), { ...emptyTimeline("s1"), items: [built("a", "/p/chair_v1.mb")], usage: { modelCalls, toolCalls, inputTokens: 1, outputTokens: 1 } });
        await i18n.changeLanguage(lng);
        try {
            show();
            fireEvent.click(screen.getByTestId("inspector-details-toggle"));
            expect(screen.getByTestId("inspector-usage").textContent).toBe(text);
        } finally {
            await i18n.changeLanguage("en");
        }
    });

    // The same words as the step's row in the conversation, not "126.4 s" in every language.
    it.each([
        ["en", 126.4, "Duration: 2 min 6 s"],
        ["en", 0.4, "Duration: <1 s"],
        ["fr", 126.4, "Durée: 2 min 6 s"],
        ["ar", 126.4, "المدة: 2 د 6 ث"],
        ["ar", 16.2, "المدة: 16 ث"],
    ])("writes a receipt's duration in %s as the conversation does: %d s", async (lng, seconds, text) => {
        const receipt = { seconds, jobId: null, nativeRunId: null, nativeStatus: null, ref: null, verification: null, errorCode: null };
        queryClient.setQueryData(queryKeys.timeline("s1"), { ...emptyTimeline("s1"), items: [step("d", "succeeded", { receipt } as never)] });
        await i18n.changeLanguage(lng);
        try {
            show();
            fireEvent.click(screen.getByTestId("inspector-details-toggle"));
            const lines = Array.from(screen.getByTestId("inspector-receipt").querySelectorAll(":scope > span"), (line) => line.textContent);
            expect(lines).toContain(text);
        } finally {
            await i18n.changeLanguage("en");
        }
    });

    it.each([
        ["a declined step", step("d", "denied", { errorCode: "approval_denied" }), "Declined", null],
        ["a stopped step", step("c", "cancelled", { errorCode: "cancelled" }), "Stopped", null],
        ["a failed step", step("f", "failed", { errorCode: "RENDER_FAILED" }), "Failed", "Error: RENDER_FAILED"],
    ])("reads %s as the conversation does", (_, item, status, error) => {
        queryClient.setQueryData(queryKeys.timeline("s1"), { ...emptyTimeline("s1"), items: [item] });
        show();
        fireEvent.click(screen.getByTestId("inspector-details-toggle"));
        const receipt = screen.getByTestId("inspector-receipt");
        expect(receipt.querySelector("[data-tone]")?.textContent).toBe(status);
        const lines = Array.from(receipt.querySelectorAll(":scope > span"), (line) => line.textContent);
        expect(lines.find((line) => line?.startsWith("Error")) ?? null).toBe(error);
    });

    describe("on this computer", () => {
        const install = (version: string, executable: string) => ({ version, executable, location: executable, source: "standard", supported: true });
        const app = (id: string, name: string, installs: ReturnType<typeof install>[]) => ({ id, name, vendor: "", installs, chosen: null, searched: ["/opt"], enabled: true });
        beforeEach(() => {
            queryClient.setQueryData(queryKeys.sessions, [{ ...session, deviceId: "dev-here" }]);
            queryClient.setQueryData(queryKeys.timeline("s1"), emptyTimeline("s1"));
        });
        afterEach(() => useAppsStore.setState({ reconnecting: false }));

        it("shows a reconnect under way as the applications page does, not as an error", () => {
            queryClient.setQueryData(queryKeys.executor, helper({ state: "stopped" }));
            useAppsStore.setState({ reconnecting: true });
            show();
            const card = screen.getByTestId("computer-card");
            expect(card.textContent).toContain("Reconnecting");
            expect(card.dataset.tone).toBe("active");
        });

        // The start draws the card before the helper's status and the list of computers have answered: it showed
        // "Unknown computer · Offline" (or the last name with "Offline") and then the real card.
        it.each([
            ["the helper's status", { status: "never", device: null }],
            ["the list of computers, for a session on another computer", { status: "answers", device: "dev-vm" }],
        ] as const)("draws the card as neutral boxes until %s has answered, never a provisional state", async (_, { status, device }) => {
            const never = new Promise(() => {});
            configureClient(() => ({
                executor: { onStatus: () => () => {}, status: status === "never" ? () => never : async () => helper({}) },
                listDevices: () => never,
                listSessions: async () => [session],
            }) as never);
            if (device) queryClient.setQueryData(queryKeys.sessions, [{ ...session, deviceId: device }]);
            show();
            await act(async () => {});
            const card = screen.getByTestId("computer-card");
            expect(card.textContent).toBe("");
            expect(card.querySelectorAll("[data-pending]").length).toBeGreaterThan(0);
        });

        it("draws the applications line as a neutral box until the report has answered", async () => {
            queryClient.setQueryData(queryKeys.executor, helper({}));
            const never = new Promise(() => {});
            configureClient(() => ({ executor: { onStatus: () => () => {}, status: async () => helper({}) }, apps: { list: () => never }, listDevices: async () => [], listSessions: async () => [session] }) as never);
            show();
            await act(async () => {});
            const card = screen.getByTestId("computer-card");
            expect(card.textContent).toContain("Ready");
            expect(screen.queryByTestId("computer-apps")).toBeNull();
            expect(card.querySelectorAll("[data-pending]").length).toBe(1);
        });

        // Each row: the applications report, and the line under "Ready" (null: none).
        it.each([
            ["no supported app found", { origin: "scan", apps: [app("blender", "Blender", []), app("maya", "Maya", [])] }, "Plan and explain only"],
            ["Blender found", { origin: "scan", apps: [app("blender", "Blender", [install("4.2", "/b")])] }, "Using Blender 4.2"],
            ["the catalog still on its way", { origin: "catalog_pending", apps: [] }, null],
        ])("says what a ready computer can do with %s", async (_, report, line) => {
            queryClient.setQueryData(queryKeys.executor, helper({}));
            queryClient.setQueryData(queryKeys.apps, report);
            show();
            expect(screen.getByTestId("computer-card").textContent).toContain("Ready");
            expect(screen.queryByTestId("computer-apps")?.textContent ?? null).toBe(line);
        });
    });

    it("keeps the asset list for a preview path that no built revision has", () => {
        queryClient.setQueryData(queryKeys.timeline("s1"), { ...emptyTimeline("s1"), items: [built("a", "/p/chair_v1.mb")] });
        useWorkspaceStore.setState({ previewPath: "/p/elsewhere.mb" });
        show();
        expect(screen.getByTestId("inspector-asset")).toBeTruthy();
        expect(screen.queryByTestId("file-preview")).toBeNull();
    });
});
