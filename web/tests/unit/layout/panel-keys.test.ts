import { describe, expect, it } from "vitest";

import { keyboardRange, widthForKey } from "@/features/layout/panel-keys";

// The default layout: session list 20 %, conversation 56 %, details panel 24 %.
const start = { sidebar: 20, conversation: 56, inspector: 24 };

describe("widthForKey", () => {
    it.each([
        // The session list stands at the left in a left-to-right page: Left narrows it, down to its minimum only.
        ["sidebar", "ArrowLeft", "ltr", start, 15],
        ["sidebar", "ArrowLeft", "ltr", { ...start, sidebar: 15 }, 15],
        ["sidebar", "ArrowLeft", "ltr", { ...start, sidebar: 17 }, 15],
        ["sidebar", "ArrowRight", "ltr", start, 25],
        // At the right in a right-to-left page, the arrows swap.
        ["sidebar", "ArrowRight", "rtl", start, 15],
        ["sidebar", "ArrowLeft", "rtl", start, 25],
        // The details panel mirrors the session list.
        ["inspector", "ArrowRight", "ltr", start, 19],
        ["inspector", "ArrowRight", "ltr", { ...start, inspector: 19 }, 18],
        ["inspector", "ArrowLeft", "ltr", start, 29],
        ["inspector", "ArrowLeft", "rtl", start, 19],
        // Its widest leaves the conversation its 30 % beside the session list.
        ["inspector", "ArrowLeft", "ltr", { sidebar: 25, conversation: 30, inspector: 45 }, 45],
        ["inspector", "End", "ltr", { sidebar: 32, conversation: 44, inspector: 24 }, 38],
        ["sidebar", "End", "ltr", start, 32],
        ["sidebar", "Home", "rtl", start, 15],
        // Enter, which collapses in the library, keeps the width; other keys are left alone.
        ["sidebar", "Enter", "ltr", start, 20],
        ["sidebar", "ArrowUp", "ltr", start, null],
        ["sidebar", "a", "ltr", start, null],
    ] as const)("%s, %s in %s from %j: %s", (side, key, direction, widths, expected) => {
        expect(widthForKey(side, key, direction, widths)).toBe(expected);
    });

    it("handles nothing before the group has reported the widths", () => {
        expect(widthForKey("sidebar", "ArrowLeft", "ltr", {})).toBeNull();
    });
});

describe("keyboardRange", () => {
    it("never reports a maximum below the minimum, however wide the other panel is", () => {
        expect(keyboardRange("sidebar", { inspector: 50 })).toEqual({ min: 15, max: 20 });
        expect(keyboardRange("sidebar", { inspector: 60 })).toEqual({ min: 15, max: 15 });
    });
});
