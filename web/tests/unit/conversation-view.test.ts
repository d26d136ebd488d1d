import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

import type { PendingApproval, Workspace } from "@/bindings/commands";
import type { QuorvelClient } from "@/features/api/client";
import { connectConversation } from "@/features/conversation/connect-screens";
import { Conversation, type ConversationContext } from "@/features/conversation/conversation-context";
import { TimelineView } from "@/features/conversation/timeline-view";
import { emptyTimeline } from "@/features/runs/timeline";
import type { InspectionItem, SessionTimeline, TimelineItem, UserItem } from "@/features/runs/types";
import { configureClient } from "@/features/api/holder";
import { queryKeys } from "@/features/api/query";
import { i18n } from "@/i18n";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { deliverable, tool } from "./conversation-fixtures";

const client = {
    executor: { resolveApproval: vi.fn(async () => {}), setAssets: vi.fn(async () => ({}) as Workspace), listWorkspaces: vi.fn(async () => ({ workspaces: [], active_id: null, application_paths: {} })) },
    attachments: { open: vi.fn(async () => {}) },
    updates: { info: vi.fn(async () => ({ enabled: false })) },
    sendMessage: vi.fn(async () => ({ runId: "r9" })),
    library: { answer: vi.fn(async () => {}), preview: vi.fn(async () => "data:image/png;base64,") },
    files: {
        open: vi.fn(async () => {}),
        openWeb: vi.fn(async () => {}),
        // Files whose path holds "gone" no longer exist.
        info: vi.fn(async (path: string) => ({ path, name: "", extension: "", bytes: 1, modified_ms: 1, exists: !path.includes("gone"), allowed: true })),
    },
};
const folder: Workspace = { id: "f1", name: "Cliffs", path: "/p/Cliffs", user_id: "u", last_used_at: 0, approval_policy: "ask", assets: "ask", available: true };

function show(items: TimelineItem[], context: Partial<ConversationContext> = {}, activeRunId: string | null = null) {
    const timeline: SessionTimeline = { ...emptyTimeline("s1"), items, activeRunId };
    const value: ConversationContext = {
        session: { id: "s1", application: null, deviceId: "d1", workspaceId: "f1" },
        localFolder: null,
        pendingApprovals: [],
        helperReadAt: 0,
        helperFailedAt: 0,
        activeRunId,
        ...context,
    };
    const cache = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    // As the session screen holds it: links read the loaded timeline for what its steps built.
    cache.setQueryData(queryKeys.timeline("s1"), timeline);
    const tree = (value: ConversationContext) =>
        createElement(
            I18nextProvider,
            { i18n },
            createElement(QueryClientProvider, { client: cache }, createElement(Conversation.Provider, { value }, createElement(TimelineView, { timeline }))),
        );
    const view = render(tree(value));
    /** The same conversation with a changed context, as a new helper status gives it. */
    const update = (change: Partial<ConversationContext>) => view.rerender(tree({ ...value, ...change }));
    return { ...view, update };
}

beforeEach(async () => {
    await i18n.changeLanguage("en");
    configureClient(() => client as unknown as QuorvelClient);
    vi.clearAllMocks();
});
afterEach(() => {
    cleanup();
    vi.useRealTimers();
});

describe("the approval card", () => {
    const pending = (expiresInMs: number): PendingApproval => ({
        request_id: "t1",
        operation: "maya.create_sphere",
        application: "maya",
        description: "",
        arguments: "{}",
        expires_at_ms: Date.now() + expiresInMs,
        scripts: [{ script_id: "s", host: "maya", sha256: "0123456789abcdef0123", source: "cmds.polySphere()", truncated: true }],
    });

    it("asks with the countdown, the cut hash and the shortened script, focuses nothing and sends each decision", async () => {
        // The clock stands still: a loaded machine may take seconds between the approval's making and its card.
        vi.useFakeTimers({ toFake: ["Date"] });
        show([tool({ id: "t1", status: "awaiting_approval", operation: "maya.create_sphere", finishedAt: null })], { pendingApprovals: [pending(95_000)] });
        const card = screen.getByTestId("approval-card");
        expect(within(card).getByText("Allow this change in Maya?")).toBeTruthy();
        expect(screen.getByTestId("approval-countdown").textContent).toBe("Expires in 1:35");
        expect(card.textContent).toContain("sha256 0123456789ab…");
        expect(card.textContent).not.toContain("0123456789abc…");
        // Said once, at the end of the shortened script.
        const shortened = "… shortened here; the full registered script runs.";
        expect(card.textContent!.split(shortened)).toHaveLength(2);
        expect(card.querySelector("pre, code")!.textContent!.endsWith(`\n${shortened}`)).toBe(true);
        expect(card.contains(document.activeElement)).toBe(false);

        fireEvent.click(screen.getByTestId("allow-session"));
        await waitFor(() => expect(client.executor.resolveApproval).toHaveBeenCalledWith("t1", true, true));
        fireEvent.click(screen.getByTestId("approve"));
        await waitFor(() => expect(client.executor.resolveApproval).toHaveBeenLastCalledWith("t1", true, false));
        fireEvent.click(screen.getByTestId("deny"));
        await waitFor(() => expect(client.executor.resolveApproval).toHaveBeenLastCalledWith("t1", false, false));
    });

    it("numbers the approved script's lines, keeps the title and countdown in its header, and copies the script as it is", () => {
        vi.useFakeTimers({ toFake: ["Date"] });
        const approval = pending(95_000);
        const source = "import maya.cmds as cmds\n\tcmds.polySphere(\n\n    radius=2)";
        approval.scripts![0] = { ...approval.scripts![0], source, truncated: false };
        show([tool({ id: "t1", status: "awaiting_approval", operation: "maya.create_sphere", finishedAt: null })], { pendingApprovals: [approval] });
        const pre = screen.getByTestId("approval-card").querySelector("pre")!;
        const lines = Array.from(pre.querySelectorAll<HTMLElement>("[data-line]"));
        expect(lines.map((line) => [line.dataset.line, line.style.getPropertyValue("--hang")])).toEqual([
            ["1", "4ch"],
            ["2", "8ch"],
            ["3", "4ch"],
            ["4", "8ch"],
        ]);
        expect(pre.textContent).toBe(source);
        const head = screen.getByTestId("approval-head");
        expect(head.textContent).toBe("Allow this change in Maya?Expires in 1:35");
        expect(head.className).toContain("sticky");
    });

    it("turns to the warning colour near the end and disables the buttons once expired", async () => {
        vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
        show([tool({ id: "t1", status: "awaiting_approval", finishedAt: null })], { pendingApprovals: [pending(31_500)] });
        const countdown = () => screen.getByTestId("approval-countdown");
        expect(countdown().textContent).toBe("Expires in 0:32");
        expect(countdown().className).not.toContain("text-ember");
        await act(async () => vi.advanceTimersByTime(2_000));
        expect(countdown().textContent).toBe("Expires in 0:30");
        expect(countdown().className).toContain("text-ember");
        await act(async () => vi.advanceTimersByTime(30_000));
        expect(countdown().textContent).toBe("This request has expired.");
        expect((screen.getByTestId("approve") as HTMLButtonElement).disabled).toBe(true);
        expect((screen.getByTestId("deny") as HTMLButtonElement).disabled).toBe(true);
    });

    // On the session's own computer "approve it there" points away from this window while the helper is unread.
    it("shows the frame neutral on this computer until the helper is read after the step asked, and after an answer here", async () => {
        const step = tool({ id: "t1", status: "awaiting_approval", operation: "maya.create_sphere", finishedAt: null });
        const invalidated = vi.spyOn(QueryClient.prototype, "invalidateQueries");
        const { update } = show([step], { localFolder: folder, helperReadAt: Date.now() - 5_000 });
        const card = () => screen.getByTestId("approval-card");
        expect(screen.queryByTestId("approval-elsewhere")).toBeNull();
        expect(card().hasAttribute("data-unknown")).toBe(true);
        expect(card().textContent).toBe("");
        // A read is asked for; once it came and lists the approval, the card asks.
        expect(invalidated).toHaveBeenCalledWith({ queryKey: queryKeys.executor });
        invalidated.mockRestore();
        update({ localFolder: folder, helperReadAt: Date.now() + 1, pendingApprovals: [pending(95_000)] });
        expect(screen.getByTestId("approve")).toBeTruthy();
        // Declined here: the helper drops it before the step's own event arrives.
        fireEvent.click(screen.getByTestId("deny"));
        await waitFor(() => expect(client.executor.resolveApproval).toHaveBeenCalledWith("t1", false, false));
        update({ localFolder: folder, helperReadAt: Date.now() + 2, pendingApprovals: [] });
        expect(screen.queryByTestId("approval-elsewhere")).toBeNull();
        expect(card().hasAttribute("data-unknown")).toBe(true);
    });

    // A read that fails leaves nothing to wait for: the card says so and offers to read again.
    it("says the helper could not be read since the step asked, offers a new read, and asks once a read lists it", async () => {
        const step = tool({ id: "t1", status: "awaiting_approval", finishedAt: null });
        const { update } = show([step], { localFolder: folder, helperReadAt: Date.now() - 5_000, helperFailedAt: Date.now() - 4_000 });
        const card = () => screen.getByTestId("approval-card");
        // A failure from before the step asked says nothing of it: the read asked for is awaited.
        expect(card().getAttribute("aria-busy")).toBe("true");
        update({ localFolder: folder, helperReadAt: Date.now() - 5_000, helperFailedAt: Date.now() + 1 });
        expect(card().hasAttribute("aria-busy")).toBe(false);
        expect(screen.getByTestId("approval-unread").textContent).toBe(i18n.t("qo.tool.approvalUnread"));
        const invalidated = vi.spyOn(QueryClient.prototype, "invalidateQueries");
        fireEvent.click(within(card()).getByRole("button", { name: i18n.t("qo.common.retry") }));
        expect(invalidated).toHaveBeenCalledWith({ queryKey: queryKeys.executor });
        invalidated.mockRestore();
        update({ localFolder: folder, helperReadAt: Date.now() + 2, helperFailedAt: Date.now() + 1, pendingApprovals: [pending(95_000)] });
        expect(screen.getByTestId("approve")).toBeTruthy();
        expect(screen.queryByTestId("approval-unread")).toBeNull();
    });

    it("says it waits elsewhere on this computer once a read since the step asked does not list it", () => {
        const { update } = show([tool({ id: "t1", status: "awaiting_approval", finishedAt: null })], { localFolder: folder, helperReadAt: Date.now() - 5_000 });
        expect(screen.queryByTestId("approval-elsewhere")).toBeNull();
        update({ localFolder: folder, helperReadAt: Date.now() + 1 });
        expect(screen.getByTestId("approval-elsewhere")).toBeTruthy();
    });

    it("says the approval waits elsewhere when this computer's helper does not list it", () => {
        show([tool({ id: "t1", status: "awaiting_approval", finishedAt: null })], { pendingApprovals: [{ ...pending(60_000), request_id: "other" }] });
        expect(screen.getByTestId("approval-elsewhere")).toBeTruthy();
        expect(screen.queryByTestId("approve")).toBeNull();
    });
});

describe("the library question", () => {
    const question: TimelineItem = {
        kind: "asset_question",
        id: "q",
        runId: "r1",
        requestId: "req-q",
        query: "oak tree",
        assetKind: "model",
        providers: ["Open Shelf", "Leafy", "Rocks"],
        status: "waiting",
        createdAt: "",
    };

    it("searches and remembers the choice for a local folder", async () => {
        show([question], { localFolder: folder });
        expect(screen.getByTestId("library-question").textContent).toContain("Open Shelf, Leafy, and Rocks");
        fireEvent.click(screen.getByTestId("library-always"));
        fireEvent.click(screen.getByTestId("library-search"));
        await waitFor(() => expect(client.library.answer).toHaveBeenCalledWith("s1", "r1", "req-q", "search"));
        expect(client.executor.setAssets).toHaveBeenCalledWith("f1", "always");
    });

    it("offers no box without a local folder or when it already always searches, and shows the answered line", () => {
        show([question, { ...question, id: "q2", status: "build" }], { localFolder: { ...folder, assets: "always" } });
        expect(screen.queryByTestId("library-always")).toBeNull();
        expect(screen.getByTestId("question-answered").textContent).toBe("You chose to have Quorvel build “oak tree” instead of searching the free libraries.");
    });
});

describe("assistant text", () => {
    const message = (text: string, streaming = false): TimelineItem => ({ kind: "assistant", id: "m", runId: "r1", text, createdAt: "", streaming });

    it("never renders raw HTML and empties unsafe link targets", () => {
        const { container } = show([message('<img src=x onerror="alert(1)"> <b>bold</b> [run](javascript:alert(1)) [far](//evil.test/x) ![pic](https://x.test/p.png)')]);
        const text = container.querySelector("[data-testid=assistant-markdown]") as HTMLElement;
        expect(text.querySelector("img, b")).toBeNull();
        expect(text.querySelectorAll("a")).toHaveLength(0);
        expect(text.textContent).toContain("run");
        expect(text.textContent).toContain("pic");
    });

    it("opens web links through the native side and local paths as file links", async () => {
        show([message("See [docs](https://docs.test/a), [scene](/Users/ana/My Scenes/smoke.hip) and `/Users/ana/out/rock.blend`.")]);
        fireEvent.click(screen.getByText("docs"));
        expect(client.files.openWeb).toHaveBeenCalledWith("https://docs.test/a");
        fireEvent.click(screen.getByText("scene"));
        expect(client.files.open).toHaveBeenCalledWith("/Users/ana/My Scenes/smoke.hip");
        // A path's folders and name are drawn apart (the folders give way first), the whole path still its text.
        const code = screen.getByText("rock.blend").closest("button") as HTMLElement;
        expect(code.textContent).toBe("/Users/ana/out/rock.blend");
        fireEvent.click(code);
        expect(client.files.open).toHaveBeenLastCalledWith("/Users/ana/out/rock.blend");
        expect(screen.getByText("scene").tagName).toBe("BDI");
    });

    it("checks a named file through the artifact gate: a file that no longer exists is marked and not opened", async () => {
        show([message("Saved [old](/Users/ana/gone/a.hip) and [new](file:///Users/ana/out/b%20c.hip).")]);
        const [gone, kept] = screen.getAllByTestId("file-link");
        await waitFor(() => expect(gone.dataset.state).toBe("missing"));
        expect(kept.dataset.state).toBe("openable");
        fireEvent.click(gone);
        expect(client.files.open).not.toHaveBeenCalled();
        fireEvent.click(kept);
        expect(client.files.open).toHaveBeenCalledWith("file:///Users/ana/out/b%20c.hip");
    });

    it("offers a preview on links to files the session's steps built, showing it in the inspector", async () => {
        const built = tool({ id: "export", operation: "blender.export", deliverable: deliverable({ nativeProject: "/p/Cliffs/out/rock.glb" }) });
        show([built, message("Exported `/p/Cliffs/out/rock.glb` ([the model](file:///p/Cliffs/out/rock.glb)); see [notes](/p/Cliffs/notes.txt).")]);
        useWorkspaceStore.getState().showPreview(null);
        useUiStore.getState().setRightSidebarVisible(false);
        const menuOf = async (link: HTMLElement) => {
            fireEvent.contextMenu(link);
            const menu = await screen.findByTestId("file-link-menu");
            return within(menu).getAllByRole("menuitem").map((item) => item.textContent);
        };
        const links = () => within(screen.getByTestId("assistant-markdown")).getAllByTestId("file-link");
        expect(await menuOf(links()[2])).toEqual(["Open", "Show in folder", "Copy path"]);
        fireEvent.keyDown(screen.getByTestId("file-link-menu"), { key: "Escape" });
        await waitFor(() => expect(screen.queryByTestId("file-link-menu")).toBeNull());
        for (const [index, path] of [[0, "/p/Cliffs/out/rock.glb"], [1, "file:///p/Cliffs/out/rock.glb"]] as const) {
            expect(await menuOf(links()[index])).toEqual(["Preview", "Open", "Show in folder", "Copy path"]);
            fireEvent.click(within(screen.getByTestId("file-link-menu")).getByText("Preview"));
            expect(useWorkspaceStore.getState().previewPath).toBe(path);
            expect(useUiStore.getState().rightSidebarVisible).toBe(true);
            useUiStore.getState().setRightSidebarVisible(false);
            await waitFor(() => expect(screen.queryByTestId("file-link-menu")).toBeNull());
        }
    });

    it("offers the revision's preview on a link to the model its preview shows", async () => {
        const built = tool({ id: "export", operation: "blender.export", deliverable: deliverable({ nativeProject: "/p/crate.blend", previewModel: "/p/out/crate.glb" }) });
        show([built, message("Exported `/p/out/crate.glb`.")]);
        useWorkspaceStore.getState().showPreview(null);
        fireEvent.contextMenu(within(screen.getByTestId("assistant-markdown")).getByTestId("file-link"));
        const menu = await screen.findByTestId("file-link-menu");
        expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Preview", "Open", "Show in folder", "Copy path"]);
        fireEvent.click(within(menu).getByText("Preview"));
        expect(useWorkspaceStore.getState().previewPath).toBe("/p/crate.blend");
    });

    it("draws headings a level lower and a caret while streaming", () => {
        const { container } = show([message("# Title\n\nWorking on it", true)], {}, "r1");
        expect(container.querySelector("h1, h2")).toBeNull();
        expect(container.querySelector("h3")?.textContent).toBe("Title");
        expect(container.querySelector("[data-testid=assistant-markdown]")?.className).toContain("qo-caret");
        expect(screen.queryByTestId("working-line")).toBeNull();
    });
});

describe("steps and the working line", () => {
    it("groups steps, opens a step's details and shows the working line while nothing else moves", () => {
        show(
            [
                tool({ id: "a", operation: "maya.create_sphere" }),
                tool({ id: "b", operation: "maya.set_color", status: "failed", summary: "RuntimeError: the node is locked" }),
                tool({ id: "c", runId: "r2", operation: "maya.save_scene", arguments: { code: "cmds.file(save=True)" } }),
            ],
            {},
            "r2",
        );
        const group = screen.getByTestId("group-row");
        expect(group.textContent).toContain("Update scene in Maya · 2 steps");
        expect(group.textContent).toContain("the node is locked");
        const rows = screen.getAllByTestId("step-row");
        expect(rows).toHaveLength(1);
        fireEvent.click(within(rows[0]).getByRole("button"));
        expect(screen.getByTestId("step-details").textContent).toContain("cmds.file(save=True)");
        expect(screen.getByTestId("working-line").textContent).toBe("Working");
    });

    it("names each progress bar after its step, and gives the indeterminate ones no value", () => {
        show(
            [
                tool({ id: "a", runId: "r1", operation: "maya.save_scene", status: "running", progress: 0.4, finishedAt: null }),
                { kind: "notice", id: "n", runId: "r1", tone: "info", text: "Between", createdAt: "2026-05-01T10:00:00.000Z" },
                tool({ id: "b", runId: "r1", operation: "maya.render_preview", status: "queued", finishedAt: null }),
                { kind: "notice", id: "m", runId: "r1", tone: "info", text: "Between", createdAt: "2026-05-01T10:00:00.000Z" },
                tool({ id: "c", runId: "r1", operation: "maya.create_sphere" }),
                tool({ id: "d", runId: "r1", operation: "maya.set_color", status: "running", finishedAt: null }),
            ],
            {},
            "r1",
        );
        const bars = screen.getAllByRole("progressbar").map((bar) => [bar.getAttribute("aria-label"), bar.getAttribute("aria-valuenow"), bar.getAttribute("aria-valuetext")]);
        expect(bars).toEqual([
            ["Saving scene in Maya", "40", null],
            ["Render preview in Maya", null, null],
            // The group's bar, after the step that runs.
            ["Updating scene in Maya", null, null],
        ]);
    });
});

describe("what the other screens draw in the conversation", () => {
    beforeAll(() => connectConversation());

    const user = (id: string, attachments: UserItem["attachments"] = []): UserItem => ({ kind: "user", id, runId: `run-${id}`, text: "Make it rain", createdAt: "", attachments });
    const stopped: TimelineItem = { kind: "outcome", id: "o1", runId: "run-u1", outcome: "usage_limit", reason: "session_limit", unfinished: [], createdAt: "" };

    it("shows the chips of a message's attachments, opening each from the session's folder", async () => {
        show([user("u1", [{ id: "a7", name: "rain.exr", kind: "image", mediaType: "image/x-exr", bytes: 2048, sha256: "h", ordinal: 1, meta: {} }]), user("u2")]);
        const chips = screen.getAllByTestId("sent-attachments");
        expect(chips).toHaveLength(1);
        expect(within(chips[0]).getByTestId("sent-attachment").textContent).toContain("rain.exr");
        fireEvent.click(within(chips[0]).getByTestId("sent-attachment"));
        await waitFor(() => expect(client.attachments.open).toHaveBeenCalledWith("f1", "a7"));
    });

    it("offers Continue in the box of a run stopped at a usage limit, sending the continue message without attachments", async () => {
        show([user("u1"), stopped]);
        const box = screen.getByTestId("outcome");
        expect(box.dataset.continuable).toBe("true");
        const button = within(box).getByTestId("billing-continue") as HTMLButtonElement;
        await waitFor(() => expect(button.disabled).toBe(false));
        fireEvent.click(button);
        await waitFor(() => expect(client.sendMessage).toHaveBeenCalledTimes(1));
        expect(client.sendMessage).toHaveBeenCalledWith("s1", "Continue where you stopped.", expect.objectContaining({ assets: "ask" }), []);
    });

    it.each<[string, TimelineItem[], string | null]>([
        ["a message was sent after it", [user("u1"), stopped, user("u2")], null],
        ["a run is active", [user("u1"), stopped], "r2"],
    ])("offers no Continue once %s", (_, items, activeRunId) => {
        show(items, {}, activeRunId);
        expect(screen.getByTestId("outcome").dataset.continuable).toBeUndefined();
        expect(screen.queryByTestId("billing-continue")).toBeNull();
    });
});

describe("the inspection card", () => {
    const inspection = (sources: InspectionItem["sources"]): InspectionItem => ({
        kind: "inspection",
        id: "r1:inspection:1",
        runId: "r1",
        verdict: "acceptable",
        summary: "Looks like the reference.",
        findings: [],
        differences: [],
        notObservable: [],
        confidence: "high",
        model: null,
        task: "",
        sources,
        createdAt: "2026-12-14T10:00:00Z",
    });
    const source = (extra: Partial<InspectionItem["sources"][number]>) => ({ item: "x", name: null, ordinal: null, attachmentId: null, path: null, ...extra });

    it("draws each source's image: the attachment's thumbnail with a folder, else an image file at its path", async () => {
        const thumbnail = vi.fn(async () => "data:image/png;base64,dGh1bWI=");
        const read = vi.fn(async (_path: string) => new Uint8Array([1, 2, 3]));
        Object.assign(client, { attachments: { ...client.attachments, thumbnail } });
        Object.assign(client.files, { read });
        // Rows: the source, the image address its tile shows (null: the icon only).
        const rows = [
            [source({ item: "A1", ordinal: 1, name: "ref.png", attachmentId: "att-1", path: "/p/Cliffs/.quorvel/att-1.png" }), "data:image/png;base64,dGh1bWI="],
            [source({ item: "/p/Cliffs/out/render.PNG", path: "/p/Cliffs/out/render.PNG" }), "data:image/png;base64,AQID"],
            [source({ item: "/p/Cliffs/out/shot.jpeg#2", path: "/p/Cliffs/out/shot.jpeg" }), "data:image/jpeg;base64,AQID"],
            [source({ item: "/p/Cliffs/out/scene.blend", path: "/p/Cliffs/out/scene.blend" }), null],
            [source({ item: "viewport" }), null],
        ] as const;
        show([inspection(rows.map(([s]) => s))], { localFolder: folder });
        const tiles = within(screen.getByTestId("inspection")).getAllByRole("figure");
        await waitFor(() => expect(screen.getAllByTestId("inspection-source-image")).toHaveLength(3));
        expect(tiles.map((tile) => tile.querySelector("img")?.getAttribute("src") ?? null)).toEqual(rows.map(([, src]) => src));
        expect(thumbnail).toHaveBeenCalledWith("f1", "att-1");
        expect(read.mock.calls.map(([path]) => path).sort()).toEqual(["/p/Cliffs/out/render.PNG", "/p/Cliffs/out/shot.jpeg"]);
    });

    it("reads an attachment source from its path when the session has no project folder here", async () => {
        const thumbnail = vi.fn(async () => "data:image/png;base64,dGh1bWI=");
        Object.assign(client, { attachments: { ...client.attachments, thumbnail } });
        Object.assign(client.files, { read: vi.fn(async () => new Uint8Array([1, 2, 3])) });
        show([inspection([source({ item: "A1", ordinal: 1, attachmentId: "att-1", path: "/p/Cliffs/ref.webp" })])]);
        await waitFor(() => expect(screen.getByTestId("inspection-source-image").getAttribute("src")).toBe("data:image/webp;base64,AQID"));
        expect(thumbnail).not.toHaveBeenCalled();
    });
});
