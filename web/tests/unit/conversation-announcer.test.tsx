import { act, cleanup, render, screen } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { clearLiveRegion, LiveRegion, READY_AFTER_MS, READY_AT_MOST_MS, renewLiveRegion, sayPolitely } from "@/components/live-region";
import { ConversationAnnouncer, SETTLE_MS } from "@/features/conversation/announcer";
import type { AssistantItem, TimelineItem, UserItem } from "@/features/runs/types";
import { i18n } from "@/i18n";

import { tool } from "./conversation-fixtures";

const user = (id: string, text: string): UserItem => ({ kind: "user", id, runId: "r1", text, createdAt: "2026-05-01T10:00:00.000Z" });
const assistant = (id: string, text: string, streaming: boolean): AssistantItem => ({ kind: "assistant", id, runId: "r1", text, createdAt: "2026-05-01T10:00:00.000Z", streaming });

/**
 * The announcer as the session view holds it, beside the frame's live region; `show` hands it the timeline's next
 * items and the run under way.
 */
function announcer(first: TimelineItem[] | undefined, firstRun: string | null = null) {
    const view = (items: TimelineItem[] | undefined, activeRunId: string | null) =>
        createElement(I18nextProvider, { i18n }, createElement(LiveRegion), createElement(ConversationAnnouncer, { items, activeRunId }));
    const { rerender, unmount } = render(view(first, firstRun));
    return { show: (items: TimelineItem[], activeRunId: string | null = null) => act(() => rerender(view(items, activeRunId))), unmount };
}
/** A renewed region has been laid out (two frames and its least wait), and the lines it held are written. */
const FRAMES_MS = READY_AFTER_MS + 20;
/** What the live region holds, line by line, once it has been laid out. */
const heard = () => {
    act(() => vi.advanceTimersByTime(FRAMES_MS));
    return Array.from(screen.getByTestId("conversation-announcer").children).map((line) => line.textContent);
};

beforeEach(async () => {
    await i18n.changeLanguage("en");
    vi.useFakeTimers();
});
afterEach(() => {
    cleanup();
    vi.useRealTimers();
});

describe("the conversation's live region", () => {
    it("is a polite log that says nothing of what the session opened with, then each new approval and step end once", () => {
        const region = announcer(undefined);
        const live = screen.getByTestId("conversation-announcer");
        expect([live.getAttribute("role"), live.getAttribute("aria-live"), live.getAttribute("aria-relevant")]).toEqual(["log", "polite", "additions"]);
        // The loaded history, with a step already waiting: all of it was there before.
        const history: TimelineItem[] = [
            user("u1", "Make a sphere"),
            assistant("a1", "On it.", false),
            tool({ id: "t1", status: "succeeded" }),
            tool({ id: "t2", status: "awaiting_approval", finishedAt: null }),
        ];
        region.show(history);
        // The same history read again (a reload answers new objects with the same ids).
        region.show(history.map((item) => ({ ...item })));
        expect(heard()).toEqual([]);

        const step = tool({ id: "t3", operation: "maya.create_cube", status: "running", finishedAt: null });
        region.show([...history, step]);
        expect(heard()).toEqual([]);
        region.show([...history, { ...step, status: "awaiting_approval" }]);
        region.show([...history, { ...step, status: "awaiting_approval", progress: 0.5 }]);
        expect(heard()).toEqual(["Waiting for your OK: Add objects in Maya"]);
        region.show([...history, { ...step, status: "running" }]);
        region.show([...history, { ...step, status: "failed", summary: "Traceback (most recent call last):\nRuntimeError: the cube is in the way" }]);
        region.show([...history, { ...step, status: "failed", summary: "Traceback (most recent call last):\nRuntimeError: the cube is in the way" }]);
        expect(heard()).toEqual(["Waiting for your OK: Add objects in Maya", "Add objects in Maya: Failed the cube is in the way"]);
    });

    it.each([
        ["en", "Add objects in Maya: Declined", "Waiting for your OK: Add objects in Maya"],
        ["fr", "Ajout d’objets dans Maya : Refusé", "En attente de votre accord : Ajout d’objets dans Maya"],
    ])("says a step that arrives already ended, and one that waits, in %s", async (language, endedLine, waitingLine) => {
        await i18n.changeLanguage(language);
        const region = announcer([user("u1", "Go")]);
        region.show([user("u1", "Go"), tool({ id: "t1", status: "denied" }), tool({ id: "t2", status: "awaiting_approval", finishedAt: null })]);
        expect(heard()).toEqual([endedLine, waitingLine]);
    });

    it("says streamed text once, in plain words, when its message ends, however many deltas it came in", () => {
        const region = announcer([user("u1", "Go")]);
        const words = "I'll add **fog** to [the scene](/home/ana/My Scenes/cliffs.hip), then check `fog.vdb`.";
        // One delta per character, each well inside the pause that settles text.
        for (let end = 1; end <= words.length; end += 1) {
            region.show([user("u1", "Go"), assistant("a1", words.slice(0, end), true)]);
            act(() => vi.advanceTimersByTime(SETTLE_MS / 3));
        }
        expect(heard()).toEqual([]);
        // A step is asked for: the message ends there.
        region.show([user("u1", "Go"), assistant("a1", words, false), tool({ id: "t1", status: "queued", finishedAt: null })]);
        expect(heard()).toEqual(["I'll add fog to the scene, then check fog.vdb."]);
        act(() => vi.advanceTimersByTime(SETTLE_MS * 2));
        expect(heard()).toEqual(["I'll add fog to the scene, then check fog.vdb."]);
    });

    it("says streamed text a whole block at a time when it pauses, then only what follows", () => {
        const region = announcer([user("u1", "Go")]);
        region.show([user("u1", "Go"), assistant("a1", "First part.\n\nSecond", true)]);
        act(() => vi.advanceTimersByTime(SETTLE_MS - FRAMES_MS - 1));
        // Progress elsewhere does not hold the text back any longer.
        region.show([user("u1", "Go"), assistant("a1", "First part.\n\nSecond", true), user("u2", "More")]);
        expect(heard()).toEqual([]);
        act(() => vi.advanceTimersByTime(1));
        expect(heard()).toEqual(["First part."]);
        region.show([user("u1", "Go"), assistant("a1", "First part.\n\nSecond part.", true)]);
        act(() => vi.advanceTimersByTime(SETTLE_MS));
        region.show([user("u1", "Go"), assistant("a1", "First part.\n\nSecond part.", false)]);
        act(() => vi.advanceTimersByTime(SETTLE_MS));
        expect(heard()).toEqual(["First part.", "Second part."]);

        // Twenty steps ending one after the other: each is said, and the region keeps the last five.
        const steps = Array.from({ length: 20 }, (_, i) => tool({ id: `s${i}`, operation: "maya.save_scene", status: "running", finishedAt: null }));
        for (let i = 0; i < steps.length; i += 1) {
            region.show([user("u1", "Go"), ...steps.map((s, j) => (j <= i ? { ...s, status: "succeeded" as const } : s))]);
        }
        expect(heard()).toEqual(Array(5).fill("Saved scene in Maya: Done"));
    });
    it.each([
        ["bold", ["Here is **the", " key light warmer.**"], ["Here is the key light warmer."]],
        ["a table", ["| Light | Change |\n|---|---|\n| Key | warm", "er |\n| Fill | cooler |"], ["Light Change", "Key warmer", "Fill cooler"]],
        ["inline code", ["Run `bpy.ops", ".wm.save_mainfile()` now."], ["Run bpy.ops.wm.save_mainfile() now."]],
        ["a link", ["See [the scene](/home/ana/My", " Scenes/cliffs.hip) for it."], ["See the scene for it."]],
        ["a second paragraph", ["Fog is in.\n\nNext **the", " density.**"], ["Fog is in.", "Next the density."]],
        ["a list", ["- warm the *key", "*\n- cool the fill"], ["warm the key", "cool the fill"]],
    ])("says a reply that pauses inside %s in plain words, whole, with no letter lost", (_, pieces, lines) => {
        const region = announcer([user("u1", "Go")]);
        let text = "";
        for (const piece of pieces) {
            text += piece;
            region.show([user("u1", "Go"), assistant("a1", text, true)]);
            // The stream pauses: what is complete is said.
            act(() => vi.advanceTimersByTime(SETTLE_MS * 2));
        }
        region.show([user("u1", "Go"), assistant("a1", text, false)]);
        expect(heard().flatMap((line) => line?.split("\n"))).toEqual(lines);
        expect(heard().join(" ")).not.toMatch(/[*`|[\]]/);
    });

    it("says a run's start once, not the run the session opened with, and leaves the region empty when it closes", () => {
        const region = announcer([user("u1", "Go")], "r1");
        region.show([user("u1", "Go"), assistant("a1", "On it.", true)], "r1");
        region.show([user("u1", "Go"), assistant("a1", "On it.", false)], null);
        expect(heard()).toEqual(["On it."]);
        region.show([user("u1", "Go"), assistant("a1", "On it.", false), user("u2", "Again")], "r2");
        // A reconnect, and the run's end and a new start of the same run: said once.
        region.show([user("u1", "Go"), assistant("a1", "On it.", false), user("u2", "Again")], null);
        region.show([user("u1", "Go"), assistant("a1", "On it.", false), user("u2", "Again")], "r2");
        // Each run starts in a new element of the region.
        expect(heard()).toEqual(["Working"]);
        region.unmount();
        render(createElement(LiveRegion));
        expect(heard()).toEqual([]);
    });
    it("writes into a renewed region only once it is laid out: each line once, in order, a few kept, none lost to a window that draws no frames", () => {
        render(createElement(LiveRegion));
        const region = () => screen.getByTestId("conversation-announcer");
        const before = region();
        act(() => {
            renewLiveRegion();
            sayPolitely(["one", "two"]);
            sayPolitely(["three"]);
        });
        // A new element, still empty until two frames have passed.
        expect(region()).not.toBe(before);
        expect(region().children).toHaveLength(0);
        expect(heard()).toEqual(["one", "two", "three"]);
        expect(heard()).toEqual(["one", "two", "three"]);
        // Renewed again, with more held than the region keeps, and no frames drawn (a hidden window).
        vi.spyOn(window, "requestAnimationFrame").mockImplementation(() => 0);
        act(() => {
            renewLiveRegion();
            sayPolitely(Array.from({ length: 8 }, (_, i) => `held ${i}`));
        });
        expect(heard()).toEqual([]);
        act(() => vi.advanceTimersByTime(READY_AT_MOST_MS - FRAMES_MS - 1));
        expect(region().children).toHaveLength(0);
        act(() => vi.advanceTimersByTime(1));
        expect(heard()).toEqual(["held 3", "held 4", "held 5", "held 6", "held 7"]);
        vi.restoreAllMocks();
        act(() => clearLiveRegion());
    });
});
