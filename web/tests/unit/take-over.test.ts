// What the main script carries over from the page's own sign-in screen: the typed text and the held presses, of the
// held submits only the last, and into a form drawn later when the first render still waited for the restore.
import { afterEach, describe, expect, it } from "vitest";

import { applyHandover, type Handover, type HeldAction } from "@/features/startup/take-over";

/** A sign-in form like the window's: two fields, a mode link and a submit button; it notes what it was asked. */
function signInMarkup(): string {
    return `<section data-testid="sign-in"><form><input id="email"><input id="password" type="password">` +
        `<button type="button" id="mode">Create an account</button><button type="submit">Sign in</button></form></section>`;
}

function track(root: HTMLElement): string[] {
    const seen: string[] = [];
    root.addEventListener("submit", (event) => {
        event.preventDefault();
        const fields = [...(event.target as HTMLFormElement).querySelectorAll("input")].map((field) => field.value);
        seen.push(`submit ${fields.join(" ")}`);
    });
    root.addEventListener("click", (event) => {
        if ((event.target as HTMLElement).id === "mode") seen.push("mode");
    });
    return seen;
}

function pageScreen(): HTMLElement {
    const screen = document.createElement("div");
    screen.id = "first-screen";
    document.body.append(screen);
    return screen;
}

const handover = (actions: HeldAction[]): Handover => ({ values: ["ada@studio.test", "secret pw"], focus: null, actions });
const flush = (change: () => void) => change();
const submit: HeldAction = { kind: "submit" };
const mode: HeldAction = { kind: "click", button: 0 };

describe("the take-over of the page's sign-in screen", () => {
    afterEach(() => {
        document.body.replaceChildren();
    });

    it.each<[string, HeldAction[], string[]]>([
        ["one submit", [submit], ["submit ada@studio.test secret pw"]],
        ["Enter pressed twice: one submit", [submit, submit], ["submit ada@studio.test secret pw"]],
        ["a press between submits: the press, then the last submit", [submit, mode, submit, submit], ["mode", "submit ada@studio.test secret pw"]],
        ["presses alone, each replayed", [mode, mode], ["mode", "mode"]],
    ])("replays %s", (_name, actions, expected) => {
        const root = document.createElement("div");
        root.innerHTML = signInMarkup();
        document.body.append(root);
        const seen = track(root);
        applyHandover(root, pageScreen(), handover(actions), flush);
        expect(seen).toEqual(expected);
    });

    it("carries the typed text and the held submit into the form drawn once a slow restore names nobody", async () => {
        const root = document.createElement("div");
        root.innerHTML = `<div data-testid="restoring"></div>`;
        document.body.append(root);
        const seen = track(root);
        applyHandover(root, pageScreen(), handover([submit, submit]), flush);
        expect(document.getElementById("first-screen")).toBeNull();
        root.innerHTML = signInMarkup();
        await expect.poll(() => seen).toEqual(["submit ada@studio.test secret pw"]);
        expect([...root.querySelectorAll("input")].map((field) => field.value)).toEqual(["ada@studio.test", "secret pw"]);
    });

    it("carries nothing into a form drawn after the restore named an account", async () => {
        const root = document.createElement("div");
        root.innerHTML = `<div data-testid="restoring"></div>`;
        document.body.append(root);
        applyHandover(root, pageScreen(), handover([submit]), flush);
        root.innerHTML = `<div data-testid="three-panel-layout"></div>`;
        // The layout was drawn; a sign-out later draws an empty form, which must stay empty.
        await Promise.resolve();
        const seen = track(root);
        root.innerHTML = signInMarkup();
        await new Promise((resolve) => queueMicrotask(() => resolve(null)));
        expect(seen).toEqual([]);
        expect([...root.querySelectorAll("input")].map((field) => field.value)).toEqual(["", ""]);
    });
});
