// The arithmetic of the conversation's windowed column: where each entry lies (measured heights, an estimate
// for the others), which entries are near the view, and where the view goes to keep an entry in place.
// Positions are in list coordinates: 0 is the top of the first entry.

/** The height an entry is given until it has been drawn and measured. */
export const ESTIMATED_ENTRY_PX = 120;
/** The space between two entries. */
export const ENTRY_GAP_PX = 12;

export type WindowLayout = { tops: number[]; heights: number[]; total: number };
/** Inclusive indices of the drawn entries; empty when `last < first`. */
export type WindowRange = { first: number; last: number };
/** A reading position: an entry and where its top lies from the top of the view (negative once scrolled past). */
export type ScrollAnchor = { id: string; offset: number };

export function windowLayout(
    keys: readonly string[],
    measured: ReadonlyMap<string, number>,
    estimate = ESTIMATED_ENTRY_PX,
    gap = ENTRY_GAP_PX,
): WindowLayout {
    const tops = new Array<number>(keys.length);
    const heights = new Array<number>(keys.length);
    let y = 0;
    for (let i = 0; i < keys.length; i += 1) {
        const height = measured.get(keys[i]) ?? estimate;
        tops[i] = y;
        heights[i] = height;
        y += height + gap;
    }
    return { tops, heights, total: keys.length === 0 ? 0 : y - gap };
}

/** The first entry whose bottom lies below `y`, or the count when none does. */
function firstEndingBelow(layout: WindowLayout, y: number): number {
    let low = 0;
    let high = layout.tops.length;
    while (low < high) {
        const mid = (low + high) >> 1;
        if (layout.tops[mid] + layout.heights[mid] > y) high = mid;
        else low = mid + 1;
    }
    return low;
}

/** The first entry whose top lies at or below `y`, or the count when none does. */
function firstStartingAtOrBelow(layout: WindowLayout, y: number): number {
    let low = 0;
    let high = layout.tops.length;
    while (low < high) {
        const mid = (low + high) >> 1;
        if (layout.tops[mid] >= y) high = mid;
        else low = mid + 1;
    }
    return low;
}

/** The entries that meet the view from `top` to `top + view`, widened by `overscan` on both sides. */
export function visibleRange(layout: WindowLayout, top: number, view: number, overscan = 0): WindowRange {
    const count = layout.tops.length;
    if (count === 0) return { first: 0, last: -1 };
    const first = Math.min(firstEndingBelow(layout, top - overscan), count - 1);
    const last = Math.max(firstStartingAtOrBelow(layout, top + view + overscan) - 1, first);
    return { first, last };
}

/** Whether the drawn range still covers the view widened by `margin` (within the list's extent). */
export function rangeCovers(layout: WindowLayout, range: WindowRange, top: number, view: number, margin = 0): boolean {
    if (range.last < range.first) return layout.tops.length === 0;
    const from = Math.max(0, top - margin);
    const to = Math.min(layout.total, top + view + margin);
    const drawnFrom = range.first === 0 ? 0 : layout.tops[range.first];
    const drawnTo = range.last === layout.tops.length - 1 ? layout.total : layout.tops[range.last] + layout.heights[range.last];
    return drawnFrom <= from && drawnTo >= to;
}

/** The room the entries before and after the range take. */
export function spacers(layout: WindowLayout, range: WindowRange): { before: number; after: number } {
    if (range.last < range.first) return { before: 0, after: 0 };
    const end = layout.tops[range.last] + layout.heights[range.last];
    return { before: layout.tops[range.first], after: layout.total - end };
}

/** The reading position at `top`: the first entry whose bottom lies below it. */
export function anchorAt(layout: WindowLayout, keys: readonly string[], top: number): ScrollAnchor | null {
    if (keys.length === 0) return null;
    const index = Math.min(firstEndingBelow(layout, top), keys.length - 1);
    return { id: keys[index], offset: layout.tops[index] - top };
}

/** The top of the view at the end of the list. */
export const bottomTop = (layout: WindowLayout, view: number): number => Math.max(0, layout.total - view);

/**
 * Where the view's top belongs: at the bottom while following, else where the anchor's entry keeps its offset.
 * An anchor whose entry is gone falls back to following (`lost`).
 */
export function targetTop(
    layout: WindowLayout,
    indexOf: ReadonlyMap<string, number>,
    view: number,
    following: boolean,
    anchor: ScrollAnchor | null,
): { top: number; lost: boolean } {
    if (following || anchor === null) return { top: bottomTop(layout, view), lost: false };
    const index = indexOf.get(anchor.id);
    if (index === undefined) return { top: bottomTop(layout, view), lost: true };
    return { top: Math.max(0, layout.tops[index] - anchor.offset), lost: false };
}
