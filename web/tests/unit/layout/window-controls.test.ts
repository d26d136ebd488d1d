import { describe, expect, it } from "vitest";

import { parseDecorationLayout } from "@/features/layout/window-controls";

describe("parseDecorationLayout", () => {
    it.each([
        // The GTK default: buttons on the right, in the usual order.
        ["menu:minimize,maximize,close", { side: "end", buttons: ["minimize", "maximize", "close"] }],
        // Left-hand layouts keep the desktop's order.
        ["close,minimize,maximize:", { side: "start", buttons: ["close", "minimize", "maximize"] }],
        ["close:appmenu", { side: "start", buttons: ["close"] }],
        // Names the page does not draw are skipped; spaces around names are tolerated.
        ["icon:minimize, close", { side: "end", buttons: ["minimize", "close"] }],
        ["menu:spacer,maximize,close,bogus", { side: "end", buttons: ["maximize", "close"] }],
        // Close decides the side even when the other side holds more buttons.
        ["minimize,maximize:close", { side: "end", buttons: ["close"] }],
        // No separator: everything is on the left.
        ["minimize,close", { side: "start", buttons: ["minimize", "close"] }],
        // A layout without buttons draws none.
        ["menu:", { side: "end", buttons: [] }],
        ["", { side: "end", buttons: [] }],
        // No setting at all: the default.
        [undefined, { side: "end", buttons: ["minimize", "maximize", "close"] }],
    ])("%s", (layout, expected) => {
        expect(parseDecorationLayout(layout)).toEqual(expected);
    });
});
