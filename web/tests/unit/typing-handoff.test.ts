// Letters typed straight after opening a session, before its composer has the focus: held for the field, for a moment.
import { afterEach, describe, expect, it, vi } from "vitest";

import { HANDOFF_LONGEST_MS, HANDOFF_MS, handTypingToNextField, isSessionComposer, noteStrayTyping, typeInto } from "@/lib/typing-handoff";

/** The open session's view with its composer, as the conversation pane draws it. */
const composer = (session: string) =>
    `<div data-testid="session-view" data-session-id="${session}"><textarea id="composer-field" data-testid="composer-field"></textarea></div>`;
const forSession = (session: string) => (field: Element) => isSessionComposer(field, session);

function press(target: Element, key: string): boolean {
    return target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

describe("typing handed to the next text field", () => {
    afterEach(() => {
        vi.useRealTimers();
        document.body.replaceChildren();
    });

    it("types what reached the pressed row into the field that takes the focus, in order, once", () => {
        document.body.innerHTML = `<button id="row">Cliff fog</button><div role="menu"><button id="item">Rename</button></div>${composer("s-1")}`;
        const row = document.getElementById("row")!;
        const field = document.getElementById("composer-field") as HTMLTextAreaElement;
        row.focus();
        // The row's button goes down, a letter comes before the click, and the click opens the session.
        handTypingToNextField(forSession("s-1"));
        expect(press(row, "M")).toBe(false);
        handTypingToNextField(forSession("s-1"));
        for (const key of "ake the") expect(press(row, key)).toBe(false);
        // A menu finds its items by their letters; the Ctrl shortcuts stay shortcuts.
        expect(press(document.getElementById("item")!, "R")).toBe(true);
        expect(row.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true, cancelable: true }))).toBe(true);
        field.focus();
        expect(field.value).toBe("Make the");
        // Landed: the next focus or key is the page's own.
        row.focus();
        expect(press(row, "x")).toBe(true);
        field.focus();
        expect(field.value).toBe("Make the");
    });

    it("lets go after its moment: nothing held, keys and Space on a button work again", () => {
        vi.useFakeTimers();
        document.body.innerHTML = `<button id="row">Cliff fog</button>${composer("s-1")}`;
        const row = document.getElementById("row")!;
        const field = document.getElementById("composer-field") as HTMLTextAreaElement;
        handTypingToNextField(forSession("s-1"));
        // Space alone still presses the button.
        expect(press(row, " ")).toBe(true);
        expect(press(row, "M")).toBe(false);
        vi.advanceTimersByTime(HANDOFF_MS);
        expect(press(row, "a")).toBe(true);
        field.focus();
        expect(field.value).toBe("");
    });

    it("waits past its moment while the pressed session's composer is still on its way, up to its longest wait", () => {
        vi.useFakeTimers();
        document.body.innerHTML = `<button id="row">Cliff fog</button>`;
        const row = document.getElementById("row")!;
        // A busy machine: the session opens, but its view and composer are drawn seconds after the press.
        let coming = true;
        handTypingToNextField(forSession("s-1"), () => coming);
        for (const key of "Make") expect(press(row, key)).toBe(false);
        vi.advanceTimersByTime(3 * HANDOFF_MS);
        for (const key of " the") expect(press(row, key)).toBe(false);
        document.body.insertAdjacentHTML("beforeend", composer("s-1"));
        const field = document.getElementById("composer-field") as HTMLTextAreaElement;
        field.focus();
        expect(field.value).toBe("Make the");

        // A composer that never comes (its view failed to load) holds the letters no longer than the longest wait.
        field.blur();
        document.body.innerHTML = `<button id="row">Cliff fog</button>`;
        const again = document.getElementById("row")!;
        handTypingToNextField(forSession("s-2"), () => true);
        expect(press(again, "M")).toBe(false);
        vi.advanceTimersByTime(HANDOFF_LONGEST_MS + HANDOFF_MS);
        expect(press(again, "a")).toBe(true);
        // The session no longer on its way (another screen opened): the moment alone counts.
        coming = false;
        handTypingToNextField(forSession("s-1"), () => coming);
        expect(press(again, "M")).toBe(false);
        vi.advanceTimersByTime(HANDOFF_MS);
        expect(press(again, "a")).toBe(true);
    });

    it("takes the letters that reached the page just before the press, once, and only fresh ones", () => {
        vi.useFakeTimers();
        const stop = noteStrayTyping();
        try {
            document.body.innerHTML = `<button id="row">Cliff fog</button><div role="menu"><button id="item">Rename</button></div>${composer("s-1")}`;
            const row = document.getElementById("row")!;
            const field = document.getElementById("composer-field") as HTMLTextAreaElement;
            // WebKit delivers a key typed after the press before the press itself when the press waits behind the
            // pointer's last move: the first letter reaches the page with nothing focused. A letter typed long before,
            // and one a menu took, are not part of it.
            expect(press(document.body, "x")).toBe(true);
            vi.advanceTimersByTime(HANDOFF_MS + 1);
            expect(press(document.getElementById("item")!, "R")).toBe(true);
            expect(press(document.body, "M")).toBe(true);
            handTypingToNextField(forSession("s-1"));
            for (const key of "ake") expect(press(row, key)).toBe(false);
            field.focus();
            expect(field.value).toBe("Make");
            // Taken once: the next press holds nothing of it.
            field.blur();
            handTypingToNextField(forSession("s-1"));
            field.focus();
            expect(field.value).toBe("Make");
        } finally {
            stop();
        }
    });

    // The sign-in form's password, typed just before the layout came and a row was pressed: it reached the composer,
    // and Send would have sent it.
    it.each(["password", "number", "checkbox"])("never takes keys typed into a %s field for the next press", (type) => {
        vi.useFakeTimers();
        const stop = noteStrayTyping();
        try {
            document.body.innerHTML = `<input id="secret" type="${type}"><button id="row">Cliff fog</button>${composer("s-1")}`;
            const secret = document.getElementById("secret")!;
            for (const key of "pw") press(secret, key);
            handTypingToNextField(forSession("s-1"));
            const field = document.getElementById("composer-field") as HTMLTextAreaElement;
            field.focus();
            expect(field.value).toBe("");
        } finally {
            stop();
        }
    });

    // Where the letters must not go: each field takes the focus after letters were typed on the pressed row.
    it.each<[string, string]>([
        // The session ended within the moment (its renewal refused): the sign-in form's e-mail field takes the focus.
        ["the sign-in form after the session ended", `<form><input id="next" type="email"></form>`],
        // F2 on the row: the rename field, holding the title.
        ["the row's rename field", `<input id="next" type="text" value="Cliff fog">`],
        // Another session's composer (the press went to a row since deleted, and the open session's composer came).
        ["another session's composer", composer("s-2").replace('id="composer-field"', 'id="next"')],
    ])("drops the letters when %s takes the focus, and lets the keys go", (_name, html) => {
        document.body.innerHTML = `<button id="row">Cliff fog</button>${html}`;
        const row = document.getElementById("row")!;
        const next = document.getElementById("next") as HTMLInputElement | HTMLTextAreaElement;
        const before = next.value;
        row.focus();
        handTypingToNextField(forSession("s-1"));
        for (const key of "Make") expect(press(row, key)).toBe(false);
        expect(() => next.focus()).not.toThrow();
        expect(next.value).toBe(before);
        // No longer held: the next letter on the row is the page's own.
        row.focus();
        expect(press(row, "x")).toBe(true);
    });

    it("types into a field without a caret (an e-mail field) without throwing", () => {
        document.body.innerHTML = `<input id="email" type="email" value="ana@">`;
        const email = document.getElementById("email") as HTMLInputElement;
        expect(() => typeInto(email, "studio.test")).not.toThrow();
        expect(email.value).toBe("ana@studio.test");
    });
});
