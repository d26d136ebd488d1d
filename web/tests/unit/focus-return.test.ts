import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { MAIN_REGION_ID, noteOpener, openerOfOverlay, resetFocusReturn, returnFocus } from "@/lib/focus-return";

// A page with the main region, a trigger and a field; each test takes what it needs.
function page(): Record<string, HTMLElement> {
    document.body.innerHTML = `
        <main id="${MAIN_REGION_ID}" tabindex="-1">
            <button data-testid="trigger">Open</button>
            <textarea data-testid="field"></textarea>
            <ul role="menu"><li role="menuitem" tabindex="-1" data-testid="item">Settings</li></ul>
        </main>`;
    const by = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`)!;
    return { main: document.getElementById(MAIN_REGION_ID)!, trigger: by("trigger"), field: by("field"), item: by("item") };
}

const focusedId = () => (document.activeElement as HTMLElement | null)?.dataset.testid ?? document.activeElement?.id;

describe("focus return", () => {
    beforeEach(() => resetFocusReturn());
    afterEach(() => (document.body.innerHTML = ""));

    it("gives the focus back to the opener while it is in the page, and leaves a focus taken meanwhile alone", () => {
        const { field, trigger } = page();
        field.focus();
        const origin = openerOfOverlay();
        field.blur();
        returnFocus(origin);
        expect(focusedId()).toBe("field");
        trigger.focus();
        returnFocus(origin);
        expect(focusedId()).toBe("trigger");
    });

    it("finds the opener drawn again in its place, by its test id", () => {
        const { trigger } = page();
        trigger.focus();
        const origin = openerOfOverlay();
        trigger.replaceWith(Object.assign(document.createElement("button"), { textContent: "Open" }));
        document.querySelector("main button")!.setAttribute("data-testid", "trigger");
        (document.activeElement as HTMLElement | null)?.blur();
        returnFocus(origin);
        expect(document.activeElement).not.toBe(trigger);
        expect(focusedId()).toBe("trigger");
    });

    it("goes back to a menu's trigger when the menu item that opened the dialog is gone", () => {
        const { trigger, item } = page();
        noteOpener(trigger);
        item.focus();
        const origin = openerOfOverlay();
        item.remove();
        returnFocus(origin);
        expect(focusedId()).toBe("trigger");
    });

    it("takes the latest opener when the focus was already lost, and the main region when nothing is left", () => {
        const { field } = page();
        field.focus();
        openerOfOverlay();
        field.blur();
        const inherited = openerOfOverlay();
        expect(inherited.element).toBe(field);
        field.remove();
        returnFocus(inherited);
        expect(focusedId()).toBe(MAIN_REGION_ID);
    });
});
