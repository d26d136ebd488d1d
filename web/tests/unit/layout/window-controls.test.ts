import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

import { listenToDragRegions, parseDecorationLayout, WindowControls } from "@/features/layout/window-controls";
import { windowCommands } from "@/features/palette/palette-commands";
import { registry } from "@/features/palette/registry";
import { i18n } from "@/i18n";

import { installFakeBridge } from "../fake-bridge";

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

describe("window controls", () => {
    afterEach(() => {
        cleanup();
        vi.restoreAllMocks();
    });

    // Each button: its label and tooltip, the native call it makes, and the toast its failure shows.
    it.each([
        ["minimize", "Minimize window", "Minimize", ["plugin:window|minimize"], "Failed to minimize window: no compositor"],
        // Maximise is tried directly first, then once more through the palette command.
        ["maximize", "Maximize window", "Maximize", ["plugin:window|toggle_maximize", "plugin:window|toggle_maximize"], "Failed to toggle maximize: no compositor"],
        ["close", "Close window", "Close", ["plugin:window|close"], "Failed to close window: no compositor"],
    ] as const)("%s shows its failure as an error toast", async (button, label, tooltip, calls, message) => {
        registry.register(windowCommands);
        const errors = vi.spyOn(toast, "error").mockImplementation(() => 0);
        const fake = installFakeBridge((command) => {
            if (command === "plugin:os|platform") return "linux";
            if (command === "plugin:window|is_maximized") return false;
            if (command === "plugin:event|listen") return 1;
            if (command.startsWith("plugin:window|")) throw new Error("no compositor");
            return null;
        });
        render(createElement(I18nextProvider, { i18n }, createElement(WindowControls, { side: "end" })));
        const control = await screen.findByTestId(`window-${button}`);
        expect([control.getAttribute("aria-label"), control.getAttribute("title")]).toEqual([label, tooltip]);
        fireEvent.click(control);
        await waitFor(() => expect(errors).toHaveBeenCalledWith(message));
        expect(fake.calls.map((c) => c.command).filter((c) => c.startsWith("plugin:window|") && c !== "plugin:window|is_maximized")).toEqual(calls);
    });
});

describe("drag regions", () => {
    const setUp = () => {
        document.body.innerHTML = '<header data-drag-region><span id="title">Quorvel</span><button id="close">x</button></header><main id="page"></main>';
        const window = { startDragging: vi.fn(() => Promise.resolve()), toggleMaximize: vi.fn(() => Promise.resolve()) };
        const stop = listenToDragRegions(document, () => window);
        const at = (id: string) => document.getElementById(id) as HTMLElement;
        const mouse = (id: string, type: string, init: MouseEventInit) => at(id).dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, ...init }));
        return { window, stop, mouse };
    };

    it.each([
        ["a click moves nothing", [["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }], ["title", "mouseup", {}]], 0, 0],
        [
            "a double click maximises and never starts a move",
            [
                ["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }],
                ["title", "mouseup", {}],
                ["title", "mousedown", { detail: 2, clientX: 10, clientY: 10 }],
                ["title", "mousemove", { buttons: 1, clientX: 30, clientY: 10 }],
            ],
            0,
            1,
        ],
        [
            // The engine goes on counting when the next double click follows at the same spot: 3 and 4.
            "a second double click at the same spot restores",
            [
                ["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }],
                ["title", "mouseup", {}],
                ["title", "mousedown", { detail: 2, clientX: 10, clientY: 10 }],
                ["title", "mouseup", {}],
                ["title", "mousedown", { detail: 3, clientX: 10, clientY: 10 }],
                ["title", "mouseup", {}],
                ["title", "mousedown", { detail: 4, clientX: 10, clientY: 10 }],
                ["title", "mouseup", {}],
            ],
            0,
            2,
        ],
        ["a jitter under the threshold moves nothing", [["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }], ["title", "mousemove", { buttons: 1, clientX: 12, clientY: 12 }]], 0, 0],
        [
            "a drag past the threshold moves the window once",
            [
                ["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }],
                ["title", "mousemove", { buttons: 1, clientX: 15, clientY: 10 }],
                ["page", "mousemove", { buttons: 1, clientX: 40, clientY: 10 }],
            ],
            1,
            0,
        ],
        ["moving after the button was let go moves nothing", [["title", "mousedown", { detail: 1, clientX: 10, clientY: 10 }], ["page", "mousemove", { buttons: 0, clientX: 40, clientY: 10 }]], 0, 0],
        ["a press on a control is the control's", [["close", "mousedown", { detail: 1, clientX: 10, clientY: 10 }], ["close", "mousemove", { buttons: 1, clientX: 40, clientY: 10 }]], 0, 0],
        ["a press outside the title bar is the page's", [["page", "mousedown", { detail: 2, clientX: 10, clientY: 10 }], ["page", "mousemove", { buttons: 1, clientX: 40, clientY: 10 }]], 0, 0],
    ] as const)("%s", (_, events, moves, maximises) => {
        const { window, stop, mouse } = setUp();
        for (const [id, type, init] of events) mouse(id, type, init);
        expect(window.startDragging).toHaveBeenCalledTimes(moves);
        expect(window.toggleMaximize).toHaveBeenCalledTimes(maximises);
        stop();
    });

    it("stops listening when asked", () => {
        const { window, stop, mouse } = setUp();
        stop();
        mouse("title", "mousedown", { detail: 2 });
        expect(window.toggleMaximize).not.toHaveBeenCalled();
    });
});
