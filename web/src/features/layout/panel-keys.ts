// The side panels' resize handles from the keyboard. The panel library steps the panel *before* a handle and lets
// a step below the minimum collapse it, which hid the session list and dropped the focus with the handle. Here
// each handle acts on, and reports, the side panel it is named after, and a key never takes it below its minimum.

/** The two side panels a handle resizes; the conversation between them takes what they leave. */
export type SidePanel = "sidebar" | "inspector";

/** Widths in percent of the window. */
export const PANEL_LIMITS: Record<SidePanel, { min: number; max: number }> = {
    sidebar: { min: 15, max: 32 },
    inspector: { min: 18, max: 50 },
};
export const CONVERSATION_MIN = 30;
/** One arrow press, in percent. */
export const KEY_STEP = 5;

/** The panels' widths in percent, by panel id, as the panel group reports them. */
export type PanelWidths = Partial<Record<SidePanel | "conversation", number>>;

const round = (value: number) => Math.round(value * 100) / 100;

/** The widths a key may give `side`: its own limits, less what the conversation needs beside the other panel. */
export function keyboardRange(side: SidePanel, widths: PanelWidths): { min: number; max: number } {
    const other: SidePanel = side === "sidebar" ? "inspector" : "sidebar";
    const { min, max } = PANEL_LIMITS[side];
    const room = 100 - CONVERSATION_MIN - (widths[other] ?? 0);
    return { min, max: round(Math.max(min, Math.min(max, room))) };
}

/**
 * The width `side` takes for a key pressed on its handle, or null for a key the handle does not handle. An arrow
 * moves the handle that way on the screen, so which one widens the panel depends on the side it stands on: the
 * session list is at the left in a left-to-right page and at the right in a right-to-left one. Home and End go
 * to the narrowest and widest a key allows; no key collapses the panel (Ctrl+1 and Ctrl+2 hide them).
 */
export function widthForKey(side: SidePanel, key: string, direction: "ltr" | "rtl", widths: PanelWidths): number | null {
    const now = widths[side];
    if (now === undefined) return null;
    const { min, max } = keyboardRange(side, widths);
    const panelOnTheLeft = (side === "sidebar") === (direction === "ltr");
    const clamp = (value: number) => round(Math.min(max, Math.max(min, value)));
    switch (key) {
        case "ArrowRight":
            return clamp(now + (panelOnTheLeft ? KEY_STEP : -KEY_STEP));
        case "ArrowLeft":
            return clamp(now + (panelOnTheLeft ? -KEY_STEP : KEY_STEP));
        case "Home":
            return min;
        case "End":
            return max;
        case "Enter":
            // The library's Enter collapses the panel; here it keeps the width.
            return now;
        default:
            return null;
    }
}
