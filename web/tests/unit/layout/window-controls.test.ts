import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createElement } from "react";
import { I18nextProvider } from "react-i18next";
import { toast } from "sonner";
import { afterEach, describe, expect, it, vi } from "vitest";

import { parseDecorationLayout, WindowControls } from "@/features/layout/window-controls";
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
