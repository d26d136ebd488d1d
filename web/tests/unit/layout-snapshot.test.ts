// The layout kept for the next start: what is stored, when it is too large to keep, what it never holds, and that a
// sign-out forgets it.
import { afterEach, describe, expect, it, vi } from "vitest";

import {
    KEEP_INTERVAL_MS,
    keepLayoutSnapshot,
    LAYOUT_SNAPSHOT_KEY,
    LAYOUT_SNAPSHOT_MAX_CHARS,
    NEXT_FIRST_SCREEN_EVENT,
    neutralMarkup,
    type NextFirstScreen,
    saveLayoutSnapshot,
} from "@/features/startup/layout-snapshot";
import { LAST_SCREEN_KEY, rememberScreen } from "@/features/startup/signed-in";

function rootWith(html: string): HTMLElement {
    const root = document.createElement("div");
    root.innerHTML = html;
    return root;
}

describe("the kept layout", () => {
    afterEach(() => {
        localStorage.clear();
        document.documentElement.removeAttribute("lang");
        document.documentElement.removeAttribute("dir");
    });

    it("keeps the root's markup with the document's language and direction", () => {
        document.documentElement.lang = "ar";
        document.documentElement.dir = "rtl";
        saveLayoutSnapshot(rootWith(`<ul data-testid="session-list"><li>مشهد</li></ul>`));
        expect(JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null")).toEqual({
            language: "ar",
            dir: "rtl",
            html: `<ul data-testid="session-list"><li>مشهد</li></ul>`,
        });
    });

    it("keeps the composer's placeholder but not the text typed in it when the layout was kept", () => {
        const root = rootWith(`<textarea data-testid="composer-field" placeholder="Ask Quorvel"></textarea>`);
        // As React keeps a controlled field: its text is also its default value, which the markup carries.
        root.querySelector("textarea")!.defaultValue = "Us";
        saveLayoutSnapshot(root);
        const html = JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null").html as string;
        expect(html).toBe(`<textarea data-testid="composer-field" placeholder="Ask Quorvel"></textarea>`);
        expect(root.querySelector("textarea")!.value).toBe("Us");
    });

    it("never holds what the artist typed or chose, nor the last start's announcements", () => {
        const root = rootWith(
            `<div data-testid="three-panel-layout"><p>Cliff fog</p>` +
                `<input type="password" name="password" value="hunter2-secret"><input type="email" value="ana@studio.test">` +
                `<input type="checkbox" checked><select><option value="a" selected>Opus</option></select>` +
                `<div contenteditable="true" class="h-8">draft words</div><textarea placeholder="Ask">typed words</textarea>` +
                `<div role="log" aria-live="polite" class="sr-only"><p>Waiting for your OK: run python</p></div>` +
                `<p role="status" data-testid="working-line">Working…</p></div>`,
        );
        saveLayoutSnapshot(root);
        const stored = localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "";
        for (const secret of ["hunter2-secret", "ana@studio.test", "checked", "selected", "draft words", "typed words", "Waiting for your OK"])
            expect(stored, secret).not.toContain(secret);
        const kept = rootWith(JSON.parse(stored).html);
        // The boxes stay, so the copy is laid out as the layout was; what is seen (not only heard) stays too.
        expect([...kept.querySelectorAll("[contenteditable], textarea, [role=log]")].map((box) => box.outerHTML)).toEqual([
            `<div class="h-8" contenteditable="true"></div>`,
            `<textarea placeholder="Ask"></textarea>`,
            `<div aria-live="polite" class="sr-only" role="log"></div>`,
        ]);
        expect(kept.textContent).toBe("Cliff fogWorking…");
    });

    it("drops an older copy rather than keep one too large to read at every start", () => {
        localStorage.setItem(LAYOUT_SNAPSHOT_KEY, "older");
        saveLayoutSnapshot(rootWith(`<p>${"x".repeat(LAYOUT_SNAPSHOT_MAX_CHARS)}</p>`));
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
    });

    it("drops a copy whose stored text, its quotes escaped, is over the size the next start reads", () => {
        localStorage.setItem(LAYOUT_SNAPSHOT_KEY, "older");
        const html = `<p>${'"'.repeat(LAYOUT_SNAPSHOT_MAX_CHARS * 0.75)}</p>`;
        expect(html.length).toBeLessThanOrEqual(LAYOUT_SNAPSHOT_MAX_CHARS);
        saveLayoutSnapshot(rootWith(html));
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
    });

    it("keeps neutral boxes of the same size where values may differ at the next start", () => {
        const root = rootWith(
            `<p>Cliff fog</p><button data-testid="model-picker" data-volatile title="Choose a model" class="text-xs"><span>Opus</span></button>` +
                `<span data-volatile class="truncate">Render box</span>`,
        );
        const [picker, name] = root.querySelectorAll<HTMLElement>("[data-volatile]");
        Object.defineProperties(picker, { offsetWidth: { value: 40 }, offsetHeight: { value: 16 } });
        Object.defineProperties(name, { offsetWidth: { value: 119 }, offsetHeight: { value: 18 } });
        saveLayoutSnapshot(root);
        const kept = document.createElement("div");
        kept.innerHTML = JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null").html;
        expect(kept.textContent).toBe("Cliff fog");
        expect([...kept.querySelectorAll<HTMLElement>("[data-volatile]")].map((box) => [box.className, box.getAttributeNames().sort(), box.style.width, box.style.height])).toEqual([
            ["text-xs", ["class", "data-volatile", "style"], "40px", "16px"],
            ["truncate", ["class", "data-volatile", "style"], "119px", "18px"],
        ]);
        // The live layout keeps its values.
        expect(root.textContent).toBe("Cliff fogOpusRender box");
    });

    it("keeps no copy held inside the layout, so the copy does not grow from start to start", () => {
        saveLayoutSnapshot(rootWith(`<p>Cliff fog</p><div data-pane="conversation"><div data-held-copy><p>Old pane</p><div data-snapshot>older</div></div></div>`));
        expect(JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null").html).toBe(`<p>Cliff fog</p><div data-pane="conversation"></div>`);
    });

    // The next start's picture of the copy is found by the copy's text: a layout that shows the same but set a control's
    // attributes in another order (a resize handle's, as its values came) must be kept as the same text.
    it("is the same text for the same layout whatever order its attributes were set in", () => {
        const handle = (names: string[]) => {
            const root = rootWith(`<div role="separator"></div>`);
            const values: Record<string, string> = { "aria-valuenow": "20", "aria-valuemin": "15", "aria-valuemax": "32", "aria-controls": "sidebar" };
            for (const name of names) root.firstElementChild?.setAttribute(name, values[name]!);
            return neutralMarkup(root);
        };
        const names = ["aria-valuenow", "aria-valuemin", "aria-valuemax", "aria-controls"];
        expect(handle(names)).toBe(handle([...names].reverse()));
        expect(handle(names)).toBe(`<div aria-controls="sidebar" aria-valuemax="32" aria-valuemin="15" aria-valuenow="20" role="separator"></div>`);
    });

    it("is kept again as the layout changes: at most once an interval, only with its answers in, and at once when the window goes", async () => {
        vi.useFakeTimers();
        try {
            const root = rootWith(`<div data-testid="three-panel-layout"><p>Session A</p></div>`);
            const layout = root.firstElementChild!;
            const shown = (inner: string) => `<div data-testid="three-panel-layout">${inner}</div>`;
            document.body.append(root);
            const writes = vi.spyOn(Storage.prototype, "setItem");
            let ready = true;
            const stop = keepLayoutSnapshot(root, () => ready);
            const kept = () => JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null")?.html;
            expect(kept()).toBe(shown("<p>Session A</p>"));
            // A reply streaming in: a change every 50 ms for three intervals.
            for (let tick = 0; tick < (3 * KEEP_INTERVAL_MS) / 50; tick += 1) {
                root.querySelector("p")!.textContent = `Session A, reply ${tick}`;
                await vi.advanceTimersByTimeAsync(50);
            }
            await vi.advanceTimersByTimeAsync(2 * KEEP_INTERVAL_MS);
            expect(writes.mock.calls.length).toBeLessThanOrEqual(5);
            expect(kept()).toBe(shown(`<p>Session A, reply ${(3 * KEEP_INTERVAL_MS) / 50 - 1}</p>`));
            // Another session opened, its answers not in yet: its loading look is not kept.
            ready = false;
            layout.innerHTML = "<p>Session B loading</p>";
            await vi.advanceTimersByTimeAsync(3 * KEEP_INTERVAL_MS);
            expect(kept()).toMatch(/Session A/);
            ready = true;
            layout.innerHTML = "<p>Session B</p>";
            window.dispatchEvent(new Event("pagehide"));
            expect(kept()).toBe(shown("<p>Session B</p>"));
            stop();
            layout.innerHTML = "<p>Session C</p>";
            await vi.advanceTimersByTimeAsync(3 * KEEP_INTERVAL_MS);
            expect(kept()).toBe(shown("<p>Session B</p>"));
            root.remove();
        } finally {
            vi.restoreAllMocks();
            vi.useRealTimers();
        }
    });

    it("is kept once its answers are in, even when their last one changes nothing it shows", async () => {
        vi.useFakeTimers();
        const root = rootWith(`<div data-testid="three-panel-layout"><p>Session A</p></div>`);
        document.body.append(root);
        let ready = true;
        const stop = keepLayoutSnapshot(root, () => ready);
        try {
            const kept = () => JSON.parse(localStorage.getItem(LAYOUT_SNAPSHOT_KEY) ?? "null")?.html;
            // Another session opened on a busy machine: drawn, but an answer it waits for (one that draws nothing of
            // its own) is still on its way when the copy would be kept.
            ready = false;
            root.firstElementChild!.innerHTML = "<p>Session B</p>";
            await vi.advanceTimersByTimeAsync(2 * KEEP_INTERVAL_MS);
            expect(kept()).toMatch(/Session A/);
            // The answer comes, with no change to the page.
            ready = true;
            await vi.advanceTimersByTimeAsync(3 * KEEP_INTERVAL_MS);
            expect(kept()).toMatch(/Session B/);
        } finally {
            stop();
            root.remove();
            vi.useRealTimers();
        }
    });

    it("is kept only while the root shows the signed-in layout: never the sign-in form that follows a sign-out", async () => {
        vi.useFakeTimers();
        try {
            const root = rootWith(`<div data-testid="three-panel-layout"><p>Session A</p></div>`);
            document.body.append(root);
            const stop = keepLayoutSnapshot(root, () => true);
            expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toMatch(/Session A/);
            // Signed out: the main script forgets the copy; the root now shows the form, typed into.
            localStorage.removeItem(LAYOUT_SNAPSHOT_KEY);
            root.innerHTML = `<section data-testid="sign-in"><form><input type="email" value="ana@studio.test"><textarea>hunter2-secret</textarea></form></section>`;
            await vi.advanceTimersByTimeAsync(3 * KEEP_INTERVAL_MS);
            window.dispatchEvent(new Event("pagehide"));
            expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
            // A spinner, or the setup screen, is not the layout either.
            root.innerHTML = `<div data-testid="restoring"></div>`;
            await vi.advanceTimersByTimeAsync(3 * KEEP_INTERVAL_MS);
            expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).toBeNull();
            stop();
            root.remove();
        } finally {
            vi.useRealTimers();
        }
    });

    it("is forgotten when the window shows the sign-in form, and kept while it shows the layout", () => {
        saveLayoutSnapshot(rootWith("<div></div>"));
        rememberScreen("layout");
        expect(localStorage.getItem(LAYOUT_SNAPSHOT_KEY)).not.toBeNull();
        rememberScreen("sign-in");
        expect([localStorage.getItem(LAYOUT_SNAPSHOT_KEY), localStorage.getItem(LAST_SCREEN_KEY)]).toEqual([null, "sign-in"]);
    });

    // The shell maps the next window with a picture of what this says: it must name the copy as stored, and never
    // leave a copy named once it is gone (another account's layout, a copy too large to keep).
    it("says what the next start draws first whenever that changes", () => {
        const said: NextFirstScreen[] = [];
        const listen = (event: Event) => said.push((event as CustomEvent<NextFirstScreen>).detail);
        window.addEventListener(NEXT_FIRST_SCREEN_EVENT, listen);
        try {
            rememberScreen("sign-in");
            rememberScreen("layout");
            saveLayoutSnapshot(rootWith("<p>Fog pass</p>"));
            // Shown again at the next start: the copy kept stays what the start after draws.
            rememberScreen("layout");
            saveLayoutSnapshot(rootWith(`<p>${"x".repeat(LAYOUT_SNAPSHOT_MAX_CHARS)}</p>`));
            saveLayoutSnapshot(rootWith("<p>Hero shot</p>"));
            const stored = localStorage.getItem(LAYOUT_SNAPSHOT_KEY);
            rememberScreen("sign-in");
            expect(said.map((next) => next.screen)).toEqual(["sign-in", "layout", "copy", "layout", "copy", "sign-in"]);
            expect(said[2]).toEqual({ screen: "copy", text: JSON.stringify({ language: "", dir: "ltr", html: "<p>Fog pass</p>" }) });
            expect(said[4]).toEqual({ screen: "copy", text: stored });
        } finally {
            window.removeEventListener(NEXT_FIRST_SCREEN_EVENT, listen);
        }
    });
});
