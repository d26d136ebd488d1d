// Letters typed straight after opening a session, before its composer has the focus: held for the field, for a moment.
import { afterEach, describe, expect, it, vi } from "vitest";

import { HANDOFF_MS, handTypingToNextField } from "@/lib/typing-handoff";

function press(target: Element, key: string): boolean {
    return target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
}

describe("typing handed to the next text field", () => {
    afterEach(() => {
        vi.useRealTimers();
        document.body.replaceChildren();
    });

    it("types what reached the pressed row into the field that takes the focus, in order, once", () => {
        document.body.innerHTML = `<button id="row">Cliff fog</button><div role="menu"><button id="item">Rename</button></div><textarea id="field"></textarea>`;
        const row = document.getElementById("row")!;
        const field = document.getElementById("field") as HTMLTextAreaElement;
        row.focus();
        // The row's button goes down, a letter comes before the click, and the click opens the session.
        handTypingToNextField();
        expect(press(row, "M")).toBe(false);
        handTypingToNextField();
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
        document.body.innerHTML = `<button id="row">Cliff fog</button><textarea id="field"></textarea>`;
        const row = document.getElementById("row")!;
        const field = document.getElementById("field") as HTMLTextAreaElement;
        handTypingToNextField();
        // Space alone still presses the button.
        expect(press(row, " ")).toBe(true);
        expect(press(row, "M")).toBe(false);
        vi.advanceTimersByTime(HANDOFF_MS);
        expect(press(row, "a")).toBe(true);
        field.focus();
        expect(field.value).toBe("");
    });
});
