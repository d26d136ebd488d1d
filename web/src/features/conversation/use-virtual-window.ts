// Keeps only the entries in and near the view in the page. Heights are measured once drawn and remembered
// per entry; the others hold an estimate. After every change the view is put back where it belongs: at the
// bottom while following, else with the anchored entry where it was (so corrected estimates and entries
// put in front move nothing on screen).
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type FocusEvent, type RefObject } from "react";
import { flushSync } from "react-dom";

import {
    anchorAt,
    rangeCovers,
    spacers,
    targetTop,
    visibleRange,
    windowLayout,
    type ScrollAnchor,
    type WindowLayout,
    type WindowRange,
} from "./virtual-window";

/** Drawn beyond each edge of the view, so a scroll finds its entries already there. The first drawing of a
 * conversation holds only what is in view; the entries beyond follow once it is painted. */
const OVERSCAN_PX = 600;
/** A new range is drawn once less than this remains drawn beyond an edge of the view. */
const MARGIN_PX = 200;
/** The entry holding the keyboard focus stays drawn while it is at most this many entries from the range. */
const FOCUS_REACH = 50;

export type VirtualWindowOptions = {
    keys: readonly string[];
    scroller: RefObject<HTMLElement | null>;
    list: RefObject<HTMLElement | null>;
    /** True while the view sticks to the bottom. */
    following: RefObject<boolean>;
    /** The reading position kept while not following; updated on every scroll. */
    anchor: { current: ScrollAnchor | null };
    /** The anchored entry is gone: the view follows again. */
    onAnchorLost: () => void;
    /** Called after the view was put in place by the window itself. */
    onPlaced: () => void;
};

export type VirtualWindow = {
    range: WindowRange;
    before: number;
    after: number;
    /** The ref each drawn entry's element takes; the element carries its key in `data-entry-id`. */
    measure: (node: HTMLElement | null) => (() => void) | undefined;
    /** To call from the scroller's scroll handler. */
    onScroll: () => void;
    /** Focus handlers for the list: the focused entry stays drawn, so the keyboard never loses its place. */
    onFocus: (event: FocusEvent) => void;
    onBlur: (event: FocusEvent) => void;
};

const sameRange = (a: WindowRange, b: WindowRange) => a.first === b.first && a.last === b.last;

export function useVirtualWindow(options: VirtualWindowOptions): VirtualWindow {
    const { keys, scroller, list, following, anchor } = options;
    const callbacks = useRef(options);
    callbacks.current = options;

    const [, redraw] = useReducer((n: number) => n + 1, 0);
    const heights = useRef(new Map<string, number>());
    const nodes = useRef(new Map<string, HTMLElement>());
    const view = useRef(0);
    const listTop = useRef(0);
    // The layout is rebuilt when the keys change or a measurement differs from what it held.
    const layout = useRef<{ keys: readonly string[]; layout: WindowLayout; indexOf: Map<string, number> } | null>(null);
    const drawn = useRef<{ first: string; last: string } | null>(null);
    const focused = useRef<string | null>(null);
    const primed = useRef(false);
    const priming = useRef(false);
    const overscan = () => (primed.current ? OVERSCAN_PX : 0);
    const margin = () => (primed.current ? MARGIN_PX : 0);

    const current = () => {
        const keysNow = callbacks.current.keys;
        if (layout.current?.keys !== keysNow) {
            layout.current = { keys: keysNow, layout: windowLayout(keysNow, heights.current), indexOf: new Map(keysNow.map((key, i) => [key, i])) };
        }
        return layout.current;
    };

    // Without size observers (a test document) nothing can be measured: every entry is drawn.
    const [observer] = useState(() =>
        typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => settle(true)),
    );
    const windowed = observer !== null;

    const drawnRange = (indexOf: Map<string, number>): WindowRange | null => {
        if (!drawn.current) return null;
        const first = indexOf.get(drawn.current.first);
        const last = indexOf.get(drawn.current.last);
        return first === undefined || last === undefined || last < first ? null : { first, last };
    };

    /** The range to draw with the view's top at `top` (list coordinates): the drawn one while it still covers. */
    const rangeFor = (top: number): WindowRange => {
        const { layout: l, indexOf } = current();
        const viewPx = view.current || window.innerHeight || 800;
        const kept = drawnRange(indexOf);
        const range = kept && rangeCovers(l, kept, top, viewPx, margin()) ? kept : visibleRange(l, top, viewPx, overscan());
        const hold = focused.current === null ? undefined : indexOf.get(focused.current);
        if (hold === undefined || hold < range.first - FOCUS_REACH || hold > range.last + FOCUS_REACH) return range;
        return { first: Math.min(range.first, hold), last: Math.max(range.last, hold) };
    };

    /**
     * Measures the drawn entries, puts the view in place and says whether another range must be drawn.
     * `outside` is true when called from an observer rather than from a render of the list.
     */
    const settle = (outside: boolean) => {
        const el = scroller.current;
        const listEl = list.current;
        if (!el || !listEl) return;
        let changed = false;
        for (const [key, node] of nodes.current) {
            const height = node.getBoundingClientRect().height;
            if (heights.current.get(key) !== height) {
                heights.current.set(key, height);
                changed = true;
            }
        }
        if (changed) layout.current = null;
        const { layout: l, indexOf } = current();
        view.current = el.clientHeight;
        listTop.current = listEl.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;

        if (following.current) {
            el.scrollTop = el.scrollHeight;
        } else {
            const target = targetTop(l, indexOf, view.current, false, anchor.current);
            if (target.lost) {
                anchor.current = null;
                callbacks.current.onAnchorLost();
                el.scrollTop = el.scrollHeight;
            } else if (Math.abs(el.scrollTop - (listTop.current + target.top)) > 0.5) {
                el.scrollTop = listTop.current + target.top;
            }
        }
        callbacks.current.onPlaced();
        if (!windowed) return;

        if (!priming.current && view.current > 0) {
            priming.current = true;
            // After the first paint, draw the entries beyond the view too.
            requestAnimationFrame(() =>
                setTimeout(() => {
                    primed.current = true;
                    redraw();
                }, 0),
            );
        }
        const top = el.scrollTop - listTop.current;
        const kept = drawnRange(indexOf);
        if (kept && rangeCovers(l, kept, top, view.current, margin())) return;
        if (kept && sameRange(kept, visibleRange(l, top, view.current, overscan()))) return;
        // From an observer the drawing waits for nothing; an uncovered view is drawn before it is painted.
        if (outside && !(kept && rangeCovers(l, kept, top, view.current, 0))) flushSync(redraw);
        else redraw();
    };

    const measure = useCallback(
        (node: HTMLElement | null) => {
            if (!node) return undefined;
            const key = node.dataset.entryId ?? "";
            nodes.current.set(key, node);
            observer?.observe(node);
            return () => {
                if (nodes.current.get(key) === node) nodes.current.delete(key);
                observer?.unobserve(node);
            };
        },
        [observer],
    );

    const onScroll = () => {
        const el = scroller.current;
        if (!el) return;
        const { layout: l, indexOf } = current();
        const top = el.scrollTop - listTop.current;
        const kept = drawnRange(indexOf);
        const reading = anchorAt(l, keys, top);
        const readIndex = reading === null ? undefined : indexOf.get(reading.id);
        // A view whose top has run past the drawn entries shows the first drawn one at the top: keep that one in
        // place. An entry above it is only an estimate, which its measurement would move, and what is shown with it.
        anchor.current =
            kept && readIndex !== undefined && readIndex < kept.first ? { id: keys[kept.first], offset: l.tops[kept.first] - top } : reading;
        if (!windowed) return;
        if (kept && rangeCovers(l, kept, top, view.current, margin())) return;
        if (kept && rangeCovers(l, kept, top, view.current, 0)) redraw();
        else flushSync(redraw);
    };

    const { layout: l, indexOf } = current();
    let range: WindowRange;
    if (!windowed) {
        range = { first: 0, last: keys.length - 1 };
    } else {
        const viewPx = view.current || window.innerHeight || 800;
        range = rangeFor(targetTop(l, indexOf, viewPx, following.current, anchor.current).top);
    }

    const onFocus = (event: FocusEvent) => {
        const entry = (event.target as HTMLElement).closest<HTMLElement>("[data-entry-id]");
        focused.current = entry?.dataset.entryId ?? null;
    };
    const onBlur = (event: FocusEvent) => {
        const next = event.relatedTarget as Node | null;
        if (!next || !list.current?.contains(next)) focused.current = null;
    };

    // The scroller and the list resize with the window, the composer and the working line.
    useEffect(() => {
        if (!observer) return;
        if (scroller.current) observer.observe(scroller.current);
        if (list.current) observer.observe(list.current);
        const observed = [scroller.current, list.current];
        // The entries' own observations end with their elements.
        return () => observed.forEach((el) => el && observer.unobserve(el));
    }, [observer, scroller, list]);

    // After every drawing: remember what was drawn, measure it, place the view, and draw again at once
    // when the range no longer fits.
    useLayoutEffect(() => {
        drawn.current = range.last >= range.first ? { first: keys[range.first], last: keys[range.last] } : null;
        settle(false);
    });

    const room = windowed ? spacers(l, range) : { before: 0, after: 0 };
    return { range, before: room.before, after: room.after, measure, onScroll, onFocus, onBlur };
}
