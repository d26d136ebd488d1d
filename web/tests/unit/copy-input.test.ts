// What the copy of the layout hands to the live layout: the live counterpart of a control pressed in the copy, and the
// letters typed in it, which go only to the composer they were typed for.
import { afterEach, describe, expect, it } from "vitest";

import { copyControl, dropTyped, endTyped, liveControl, noteCopySession, replayHeld, type HeldCopyAction } from "@/features/startup/copy-input";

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

describe("letters typed in the copy", () => {
    afterEach(() => {
        dropTyped();
        document.body.replaceChildren();
    });

    const row = (session: string) => `<button data-testid="session-row" data-session-id="${session}">${session}</button>`;
    const view = (session: string) =>
        `<div data-pane="conversation"><div data-testid="session-view" data-session-id="${session}"><textarea id="composer-field"></textarea></div></div>`;
    /** A press on the copy's row of `session`, then `text` typed with the row focused. */
    const pressThenType = (session: string, text: string): QuorvelCopyInput => {
        const press: HeldCopyAction = {
            kind: "press",
            target: null,
            control: { copyOf: "session-row", session, label: null, tag: "button", pane: null, entry: null, index: 0 },
        };
        return { actions: [press, { kind: "type", target: null, control: null, text }] };
    };
    const composer = () => document.getElementById("composer-field") as HTMLTextAreaElement;

    it("go into the composer of the session whose row was pressed", () => {
        noteCopySession("s-0");
        const root = drawn(row("s-5") + view("s-5"));
        const held = pressThenType("s-5", "Make");
        replayHeld(root, held, null);
        composer().focus();
        expect(composer().value).toBe("Make");
    });

    // Each: what the live layout shows once the letters could land, and where the focus goes.
    it.each<[string, string, string]>([
        // Deleted meanwhile: the live list lacks the row, and the session the copy pictures is open instead.
        ["the pressed session was deleted meanwhile", row("s-0") + view("s-0"), "#composer-field"],
        // The renewal was refused: the sign-in form, its e-mail field focused.
        ["the session ended", `<section data-testid="sign-in"><form><input id="email" type="email"></form></section>`, "#email"],
        // F2 on the row: its rename field.
        ["a rename field took the focus", `<input id="rename" type="text" value="s-5">` + view("s-5"), "#rename"],
    ])("go nowhere when %s", (_name, live, focused) => {
        noteCopySession("s-0");
        const root = drawn(live);
        const held = pressThenType("s-5", "Make");
        replayHeld(root, held, null);
        const field = root.querySelector<HTMLInputElement | HTMLTextAreaElement>(focused)!;
        const before = field.value;
        expect(() => field.focus()).not.toThrow();
        expect(() => endTyped(root, held)).not.toThrow();
        expect(field.value).toBe(before);
        // Nothing typed later is held for it either.
        expect(held.typing).toBe(false);
        for (const other of root.querySelectorAll("textarea")) expect(other.value).toBe("");
    });
});
