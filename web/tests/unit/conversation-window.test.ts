import { describe, expect, it } from "vitest";

import {
    anchorAt,
    bottomTop,
    rangeCovers,
    spacers,
    targetTop,
    visibleRange,
    windowLayout,
    type ScrollAnchor,
} from "@/features/conversation/virtual-window";

// Entries of 100 px with a 10 px gap unless measured otherwise: tops 0, 110, 220, ...
const keys = (count: number, prefix = "e") => Array.from({ length: count }, (_, i) => `${prefix}${i}`);
const layoutOf = (names: string[], measured: Record<string, number> = {}) => windowLayout(names, new Map(Object.entries(measured)), 100, 10);
const indexOf = (names: string[]) => new Map(names.map((name, i) => [name, i]));

describe("the window's layout", () => {
    it("places measured entries at their height and the others at the estimate", () => {
        const layout = layoutOf(keys(4), { e1: 40, e3: 250 });
        expect(layout.tops).toEqual([0, 110, 160, 270]);
        expect(layout.heights).toEqual([100, 40, 100, 250]);
        expect(layout.total).toBe(520);
        expect(layoutOf([]).total).toBe(0);
    });

    it.each([
        // top, view, overscan → first, last
        ["the top of the list", 0, 250, 0, 0, 2],
        ["a view starting inside an entry", 150, 100, 0, 1, 2],
        ["a view starting in a gap", 105, 100, 0, 1, 1],
        ["a view ending exactly at an entry's top", 0, 220, 0, 0, 1],
        ["overscan on both sides", 550, 100, 150, 3, 7],
        ["the end of the list", 1000, 300, 0, 9, 9],
        ["a view past the end", 5000, 300, 0, 9, 9],
        ["a view above the start", -400, 300, 0, 0, 0],
    ])("draws the entries meeting %s", (_name, top, view, overscan, first, last) => {
        expect(visibleRange(layoutOf(keys(10)), top, view, overscan)).toEqual({ first, last });
    });

    it("draws nothing for an empty list and keeps the room of the entries left out", () => {
        expect(visibleRange(layoutOf([]), 0, 500)).toEqual({ first: 0, last: -1 });
        const layout = layoutOf(keys(10));
        expect(spacers(layout, { first: 3, last: 5 })).toEqual({ before: 330, after: 1090 - 650 });
        expect(spacers(layout, { first: 0, last: 9 })).toEqual({ before: 0, after: 0 });
    });

    it.each([
        // drawn range, top, view, margin → covers
        [{ first: 2, last: 6 }, 300, 200, 0, true],
        [{ first: 2, last: 6 }, 300, 200, 100, false],
        [{ first: 3, last: 6 }, 300, 200, 0, false],
        [{ first: 0, last: 2 }, 0, 200, 500, false],
        // The list's ends count as covered: nothing lies beyond them.
        [{ first: 0, last: 3 }, 0, 200, 150, true],
        [{ first: 7, last: 9 }, 890, 200, 500, false],
        [{ first: 5, last: 9 }, 890, 200, 300, true],
    ])("tells whether %o covers the view at %i (%i px, margin %i)", (range, top, view, margin, covers) => {
        expect(rangeCovers(layoutOf(keys(10)), range, top, view, margin)).toBe(covers);
    });
});

describe("the reading position", () => {
    it.each([
        ["the first entry", 0, { id: "e0", offset: 0 }],
        ["an entry scrolled partly out", 150, { id: "e1", offset: -40 }],
        ["the entry after a gap", 105, { id: "e1", offset: 5 }],
        ["the last entry past the end", 5000, { id: "e9", offset: 990 - 5000 }],
    ])("anchors to %s", (_name, top, anchor) => {
        expect(anchorAt(layoutOf(keys(10)), keys(10), top)).toEqual(anchor);
    });

    it("keeps the anchored entry in place when older entries are put in front", () => {
        const before = keys(5);
        const anchor = anchorAt(layoutOf(before), before, 250) as ScrollAnchor;
        expect(anchor).toEqual({ id: "e2", offset: -30 });
        const after = [...keys(3, "old"), ...before];
        const placed = targetTop(layoutOf(after, { old0: 60 }), indexOf(after), 300, false, anchor);
        // Three entries (60 + 100 + 100 px and their gaps) now lie above e2: the view moves down by 290 px.
        expect(placed).toEqual({ top: 540, lost: false });
        expect(anchorAt(layoutOf(after, { old0: 60 }), after, placed.top)).toEqual(anchor);
    });

    it("keeps the anchored entry in place when an entry above it is measured", () => {
        const names = keys(10);
        const anchor: ScrollAnchor = { id: "e5", offset: 20 };
        const estimated = targetTop(layoutOf(names), indexOf(names), 300, false, anchor).top;
        const measured = targetTop(layoutOf(names, { e1: 300, e7: 20 }), indexOf(names), 300, false, anchor).top;
        // Only the entry above counts: 200 px more.
        expect(measured - estimated).toBe(200);
    });

    it.each([
        // following, anchor, view → top, lost
        ["follows the bottom", true, { id: "e2", offset: 0 }, 300, 790, false],
        ["follows the bottom without an anchor", false, null, 300, 790, false],
        ["keeps an anchor", false, { id: "e2", offset: -30 }, 300, 250, false],
        ["never goes above the start", false, { id: "e0", offset: 40 }, 300, 0, false],
        ["falls back to the bottom when the anchored entry is gone", false, { id: "gone", offset: 0 }, 300, 790, true],
        ["stays at the start when the list is shorter than the view", true, null, 5000, 0, false],
    ])("%s", (_name, following, anchor, view, top, lost) => {
        const names = keys(10);
        expect(targetTop(layoutOf(names), indexOf(names), view, following, anchor)).toEqual({ top, lost });
    });

    it("sticks to the bottom as the last entry grows", () => {
        const names = keys(10);
        const growing = [100, 180, 420].map((height) => bottomTop(layoutOf(names, { e9: height }), 300));
        expect(growing).toEqual([790, 870, 1110]);
        // The drawn range at the bottom always holds the growing entry.
        for (const height of [100, 180, 420]) {
            const layout = layoutOf(names, { e9: height });
            expect(visibleRange(layout, bottomTop(layout, 300), 300).last).toBe(9);
        }
    });
});
