// What the copy of the layout hands to the live layout: the live counterpart of a control pressed in the copy.
import { afterEach, describe, expect, it } from "vitest";

import { copyControl, liveControl } from "@/features/startup/copy-input";

// jsdom has no CSS.escape; the ids here need none.
globalThis.CSS ??= { escape: (text: string) => text } as unknown as typeof CSS;

function drawn(html: string): HTMLElement {
    const element = document.createElement("div");
    element.innerHTML = html;
    document.body.append(element);
    return element;
}

const entries = (ids: string[], copy: boolean) =>
    ids.map((id) => `<div data-entry-id="${id}"><p>${id}</p><button ${copy ? "data-copy-of" : "data-testid"}="copy-message" aria-label="Copy">Copy</button></div>`).join("");

describe("the live counterpart of a control of the copy", () => {
    afterEach(() => document.body.replaceChildren());

    it("is the same conversation entry's control, or none when that entry is not drawn", () => {
        const copy = drawn(`<div data-snapshot><div data-pane="conversation">${entries(["e1", "e2"], true)}</div></div>`);
        const pressed = copy.querySelectorAll("button")[1];
        const control = copyControl(pressed);
        // A message came in before them since (the window draws another stretch of the conversation).
        const live = drawn(`<div data-pane="conversation">${entries(["e0", "e1", "e2"], false)}</div>`);
        expect(liveControl(live, control)?.closest("[data-entry-id]")?.getAttribute("data-entry-id")).toBe("e2");
        const other = drawn(`<div data-pane="conversation">${entries(["e5", "e6"], false)}</div>`);
        expect(liveControl(other, control)).toBeNull();
    });
});
