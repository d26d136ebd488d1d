import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { ExecutorSnapshot, Workspace } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { QuorvelApiError } from "@/features/api/errors";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import type { AgentModels, Device, Session } from "@/features/api/schemas";
import { Composer, restoredDraft } from "@/features/sessions/composer";
import { neutralMarkup } from "@/features/startup/layout-snapshot";
import { composerPlace, isUsageRefusal, localStatusText, modelGroups, modelView, sendFromComposer } from "@/features/sessions/composer-model";
import { i18n } from "@/i18n";
import { useComposerStore } from "@/stores/composer-store";

const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);
const folder: Workspace = { id: "f1", name: "Cliffs", path: "/home/a/Quorvel/Cliffs", user_id: "u", last_used_at: 0, approval_policy: "ask", assets: "always", available: true };
const devices: Device[] = [
    { id: "dev-b", name: "Render node", createdAt: "x", workspaceId: "w", status: "online" },
    { id: "dev-c", name: "Laptop", createdAt: "x", workspaceId: null, status: "offline" },
];
const base: Session = { id: "s1", title: "T", deviceId: null, workspaceId: "f1", application: null, createdAt: "x", updatedAt: "x" };
const errorStatus = (code: string | null) => ({ state: "error", last_error: code ? { code, message: "m" } : null }) as unknown as ExecutorSnapshot;

describe("where the session works", () => {
    it.each<[string, Partial<Session>, Workspace | null, ReturnType<typeof localStatusText>, string, string, boolean]>([
        ["a local folder", { deviceId: "own" }, folder, null, "On this computer, in Cliffs", "folder", false],
        ["a local folder whose helper starts", { deviceId: "own" }, folder, { text: "Getting your apps ready…", issue: false }, "Getting your apps ready…", "spinner", false],
        ["a local folder whose helper has an issue", { deviceId: "own" }, folder, { text: "Quorvel needs an update.", issue: true }, "Quorvel needs an update.", "warning", true],
        ["an online device", { deviceId: "dev-b" }, null, null, "On Render node", "computer", false],
        ["an offline device", { deviceId: "dev-c" }, null, null, "Laptop is offline, so Quorvel can't work in its apps right now.", "warning", true],
        ["a device not in the list", { deviceId: "dev-x" }, null, null, "On this computer", "computer", false],
        ["no device", {}, null, null, "No apps: plan and explain only", "computer", false],
        ["an application first", { application: "houdini" } as unknown as Partial<Session>, null, null, "Houdini · No apps: plan and explain only", "computer", false],
    ])("%s", (_, extra, local, status, text, icon, warning) => {
        const place = composerPlace({ ...base, ...extra }, local, devices, status, t);
        expect(place).toMatchObject({ text, icon, warning });
        expect(place.path).toBe(local ? local.path : null);
    });

    it.each([
        [errorStatus("spawn_failed"), "ready", "Quorvel can't reach the apps on this computer.", true],
        [errorStatus(null), "not_connected", "Something stopped Quorvel from working in the apps on this computer.", true],
        [null, "reconnecting", "Reconnecting to this computer…", false],
        [null, "getting_ready", "Getting your apps ready…", false],
    ] as const)("local status %#", (status, state, text, issue) =>
        expect(localStatusText(status, state, (k) => i18n.t(k))).toEqual({ text, issue }),
    );
    it("a ready helper has no status line", () => expect(localStatusText(null, "ready", (k) => i18n.t(k))).toBeNull());
});

const models: AgentModels = {
    models: ["m-large", "m-fast", "x-1", "m-plain"],
    defaultModel: "m-large",
    reasoningLevels: ["low", "medium", "high"],
    defaultReasoning: "medium",
    details: [
        { id: "m-large", label: "Large", maker: "Maker M", reasoning: true, inputs: ["text", "image"] },
        { id: "m-fast", label: "Fast", maker: "Maker M", reasoning: false, inputs: ["text"] },
        { id: "x-1", label: "X One", maker: "Maker X", reasoning: true, inputs: ["text"] },
    ],
};

describe("model picker", () => {
    it.each<[string | null, string | null, string, string]>([
        [null, null, "Large", "qo.composer.reasoning.medium"], // the answer's default thinking level
        [null, "high", "Large", "qo.composer.reasoning.high"],
        ["m-fast", "high", "Fast", "qo.composer.reasoning.builtIn"], // no reasoning: built-in whatever was chosen
        ["gone", null, "Large", "qo.composer.reasoning.medium"], // a model the answer no longer has falls back
        ["m-plain", null, "m-plain", "qo.composer.reasoning.medium"], // without details: the id, reasoning allowed
    ])("model %j, thinking %j → %s / %s", (model, reasoning, label, thinking) => {
        const view = modelView(models, model, reasoning as never);
        expect(view.current.label).toBe(label);
        expect(view.thinkingKey).toBe(thinking);
    });

    it("without a default level the thinking reads Default", () =>
        expect(modelView({ ...models, defaultReasoning: null }, null, null).thinkingKey).toBe("qo.composer.reasoning.default"));

    it("groups by maker in order of first appearance", () =>
        expect(modelGroups(models).map((g) => [g.maker, g.entries.map((e) => e.id)])).toEqual([
            ["Maker M", ["m-large", "m-fast"]],
            ["Maker X", ["x-1"]],
            ["", ["m-plain"]],
        ]));
});

describe("sending", () => {
    const executor = (list: Workspace[]) => ({
        listWorkspaces: vi.fn(async () => ({ workspaces: list, active_id: null, application_paths: {} })),
        status: vi.fn(async () => ({ state: "connected", workspace_id: "f1", device_id: "own" }) as ExecutorSnapshot),
        onStatus: vi.fn(() => () => {}),
        selectWorkspace: vi.fn(),
        start: vi.fn(),
    });

    it.each([
        ["a folder on this computer waits for its helper and sends its library setting", [folder], "always", 1],
        ["a folder elsewhere asks about libraries and waits for nothing", [], "ask", 0],
    ])("%s", async (_, list, assets, waits) => {
        const ex = executor(list as Workspace[]);
        const sendMessage = vi.fn(async () => ({ runId: "r1" }));
        const client = { sendMessage, executor: ex } as unknown as QuorvelClient;
        await sendFromComposer(base, { text: "hi", model: "m-fast", reasoning: null }, { client, deviceName: async () => "box", translate: (k) => k });
        expect(sendMessage.mock.calls).toEqual([["s1", "hi", { model: "m-fast", reasoning: null, assets }, []]]);
        expect(ex.status).toHaveBeenCalledTimes(waits);
    });

    it.each([
        [402, null, true],
        [400, "USAGE_LIMIT_REACHED", true],
        [403, "SUBSCRIPTION_REQUIRED", true],
        [409, "RUN_ACTIVE", false],
    ])("status %i code %s is a usage refusal: %s", (status, code, expected) =>
        expect(isUsageRefusal(new QuorvelApiError({ kind: "http", message: "m", status, code, details: [] }))).toBe(expected),
    );

    it("a failed message comes back without losing what was typed since", () => {
        expect(restoredDraft("first", "")).toBe("first");
        expect(restoredDraft("first", "second")).toBe("first\nsecond");
    });
});

describe("composer", () => {
    const client = {
        mode: "live" as const,
        getTimeline: vi.fn(async () => ({ sessionId: "s1", activeRunId: null, runState: null, items: [], cursors: {}, usage: null, stream: null })),
        sendMessage: vi.fn(async () => ({ runId: "r1" })),
        cancelRun: vi.fn(async () => {}),
        agentModels: vi.fn(async () => models),
        listDevices: vi.fn(async () => devices),
        attachments: { available: false, onDragging: vi.fn(() => () => {}), onDropped: vi.fn(() => () => {}) },
        executor: {
            available: true,
            status: vi.fn(async () => ({ state: "stopped", workspace_id: null, device_id: null, last_error: null }) as unknown as ExecutorSnapshot),
            onStatus: vi.fn(() => () => {}),
            listWorkspaces: vi.fn(async () => ({ workspaces: [], active_id: null, application_paths: {} })),
        },
    };
    let cache: QueryClient;

    beforeEach(async () => {
        await i18n.changeLanguage("en");
        configureClient(() => client as unknown as QuorvelClient);
        useComposerStore.setState({ model: "x-1", reasoning: "low", insert: null, drafts: {} });
        client.sendMessage.mockClear();
        client.cancelRun.mockClear();
        cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        await act(async () => {
            render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: cache }, createElement(Composer, { session: { ...base, deviceId: "dev-b" } }))));
        });
    });
    afterEach(cleanup);

    const field = () => screen.getByTestId("composer-field") as HTMLTextAreaElement;

    it("sends the trimmed text with the chosen model on Enter, empties the draft at once, and keeps Shift+Enter for a new line", async () => {
        fireEvent.change(field(), { target: { value: "  add fog  " } });
        fireEvent.keyDown(field(), { key: "Enter", shiftKey: true });
        expect(client.sendMessage).not.toHaveBeenCalled();
        fireEvent.keyDown(field(), { key: "Enter" });
        expect(useComposerStore.getState().drafts).toEqual({});
        await waitFor(() => expect(client.sendMessage).toHaveBeenCalledTimes(1));
        expect(client.sendMessage).toHaveBeenCalledWith("s1", "add fog", { model: "x-1", reasoning: "low", assets: "ask" }, []);
        expect(screen.getByTestId("composer-place").textContent).toBe("On Render node");
    });

    // The copy showed "vm is offline, …" from the start before while its computer card was a neutral box: the line
    // follows the computer's state, which may differ at the next start.
    it("draws the line of where the session works as a neutral box until the computers are read, and keeps none in the copy", async () => {
        cleanup();
        let answer: (list: Device[]) => void = () => {};
        client.listDevices.mockImplementationOnce(() => new Promise<Device[]>((resolve) => (answer = resolve)));
        const fresh = new QueryClient({ defaultOptions: { queries: { retry: false } } });
        const { container } = render(createElement(I18nextProvider, { i18n }, createElement(QueryClientProvider, { client: fresh }, createElement(Composer, { session: { ...base, deviceId: "dev-b" } }))));
        expect(screen.queryByTestId("composer-place")).toBeNull();
        expect(screen.getByTestId("composer-place-pending").hasAttribute("data-pending")).toBe(true);
        await act(async () => answer([{ ...devices[0]!, status: "offline" }]));
        await waitFor(() => expect(screen.getByTestId("composer-place").textContent).toContain("offline"));
        expect(neutralMarkup(container)).not.toContain("offline");
    });

    // Said beside the draft it gave back, not in a toast that may go unseen; the next send clears it.
    it.each([
        ["refused", { kind: "http", message: "Run refused", status: 500 }, "Run refused"],
        ["the server unreachable", { kind: "network", message: "Can't reach the Quorvel API.", status: null }, i18n.getFixedT("en")("qo.auth.errors.network")],
    ] as const)("puts the text back and says why by the composer when sending fails: %s", async (_, error, text) => {
        client.sendMessage.mockRejectedValueOnce(new QuorvelApiError({ ...error, code: null, details: [] }));
        const shown = vi.spyOn(toast, "error");
        fireEvent.change(field(), { target: { value: "add fog" } });
        fireEvent.click(screen.getByTestId("composer-send"));
        await waitFor(() => expect(screen.getByTestId("composer-failure").textContent).toBe(text));
        expect(useComposerStore.getState().drafts.s1).toBe("add fog");
        expect(shown).not.toHaveBeenCalled();
        expect(client.sendMessage).toHaveBeenCalledTimes(1);
        fireEvent.keyDown(field(), { key: "Enter" });
        expect(screen.queryByTestId("composer-failure")).toBeNull();
        await waitFor(() => expect(client.sendMessage).toHaveBeenCalledTimes(2));
        shown.mockRestore();
    });

    it("offers the stop button while a run is active", async () => {
        act(() => {
            cache.setQueryData(queryKeys.timeline("s1"), { ...cache.getQueryData(queryKeys.timeline("s1"))!, activeRunId: "r9" });
        });
        fireEvent.click(await screen.findByTestId("composer-stop"));
        await waitFor(() => expect(client.cancelRun).toHaveBeenCalledWith("s1"));
        expect(screen.queryByTestId("composer-send")).toBeNull();
    });

    it("asks before stopping on Escape while a run is active, and ignores an Escape already handled", async () => {
        fireEvent.keyDown(window, { key: "Escape" });
        expect(screen.queryByTestId("stop-dialog")).toBeNull(); // no run: nothing to stop
        act(() => {
            cache.setQueryData(queryKeys.timeline("s1"), { ...cache.getQueryData(queryKeys.timeline("s1"))!, activeRunId: "r9" });
        });
        await screen.findByTestId("composer-stop");
        const handled = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
        handled.preventDefault();
        act(() => void window.dispatchEvent(handled));
        expect(screen.queryByTestId("stop-dialog")).toBeNull();

        fireEvent.keyDown(window, { key: "Escape" });
        fireEvent.click(within(await screen.findByTestId("stop-dialog")).getByText("Keep running"));
        await waitFor(() => expect(screen.queryByTestId("stop-dialog")).toBeNull());
        expect(client.cancelRun).not.toHaveBeenCalled();

        fireEvent.keyDown(window, { key: "Escape" });
        fireEvent.click(await screen.findByTestId("confirm-stop"));
        await waitFor(() => expect(client.cancelRun).toHaveBeenCalledWith("s1"));
    });

    it("clears the draft on Escape in its field during a run, without asking to stop it", async () => {
        act(() => {
            cache.setQueryData(queryKeys.timeline("s1"), { ...cache.getQueryData(queryKeys.timeline("s1"))!, activeRunId: "r9" });
        });
        await screen.findByTestId("composer-stop");
        fireEvent.change(field(), { target: { value: "half a thought" } });
        // Composing text with an input method: the key is the method's.
        fireEvent.keyDown(field(), { key: "Escape", isComposing: true });
        expect(field().value).toBe("half a thought");
        for (const draft of ["half a thought", ""]) {
            expect(field().value).toBe(draft);
            fireEvent.keyDown(field(), { key: "Escape" });
            expect(field().value).toBe("");
            expect(useComposerStore.getState().drafts.s1).toBeUndefined();
            expect(screen.queryByTestId("stop-dialog")).toBeNull();
        }
        expect(client.cancelRun).not.toHaveBeenCalled();
        expect(screen.getByTestId("composer-stop")).toBeTruthy();
    });

    it("puts inserted text in front of the draft", () => {
        fireEvent.change(field(), { target: { value: "draft" } });
        act(() => useComposerStore.getState().requestInsert("from the quick pane "));
        expect(field().value).toBe("from the quick pane draft");
        expect(useComposerStore.getState().insert).toBeNull();
    });
});
