// A returning artist's layout as the window first drew it at its last start, kept so the page's first script
// (page-start.ts) can draw it with the page's first frame at the next start, before any module has run. The main
// script's first render then draws the layout anew in the root and, in the same task, the page's copy goes. Only the
// first render is kept (the sidebar, its sessions and the panels' frame): the open session and the inspector come from
// the deferred chunk after the paint, at any start. The copy belongs to the signed-in account: a sign-out forgets it.

/** Where the page keeps the copy; page-start.ts reads the same key. */
export const LAYOUT_SNAPSHOT_KEY = "quorvel.layoutSnapshot";
/**
 * The most characters the stored copy may have (its JSON text, as the page's first script reads it): a larger layout
 * (a very long session list) is not kept, and a larger stored text is not read, so the next start draws the layout from
 * its script, as without a copy. page-start.ts holds the same number.
 */
export const LAYOUT_SNAPSHOT_MAX_CHARS = 256 * 1024;

export type LayoutSnapshot = { language: string; dir: "ltr" | "rtl"; html: string };

/**
 * Marks what may differ at the next start (the computer's state, the model, the example requests): the copy keeps a
 * neutral box of the same size in its place, so the next start shows no stale value before the live one.
 */
export const VOLATILE = "data-volatile";

/** The root's markup with each volatile part replaced by a neutral box of its size. */
export function neutralMarkup(root: HTMLElement): string {
    const live = [...root.querySelectorAll<HTMLElement>(`[${VOLATILE}]`)];
    const sizes = live.map((element) => [element.offsetWidth, element.offsetHeight]);
    const copy = root.cloneNode(true) as HTMLElement;
    // A text field keeps its placeholder, never its text: the next start's copy counts its text as typed there and
    // hands it to the live composer, which then held the start of a message sent before the restart ("Us").
    for (const field of copy.querySelectorAll("textarea")) field.textContent = "";
    copy.querySelectorAll<HTMLElement>(`[${VOLATILE}]`).forEach((element, index) => {
        const [width, height] = sizes[index] ?? [0, 0];
        element.replaceChildren();
        for (const name of element.getAttributeNames()) if (name !== "class" && name !== VOLATILE) element.removeAttribute(name);
        element.setAttribute(
            "style",
            `display:inline-block;width:${width}px;height:${height}px;border-radius:4px;background-color:var(--color-muted);vertical-align:top`,
        );
    });
    return copy.innerHTML;
}

/** Keeps the layout `root` shows, in the document's language and direction. */
export function saveLayoutSnapshot(root: HTMLElement, storage: Storage = localStorage): void {
    const html = neutralMarkup(root);
    const doc = root.ownerDocument.documentElement;
    try {
        const snapshot: LayoutSnapshot = { language: doc.lang, dir: doc.dir === "rtl" ? "rtl" : "ltr", html };
        // Measured as stored: the markup's quotes are escaped in the JSON text the next start reads.
        const text = html.length > LAYOUT_SNAPSHOT_MAX_CHARS ? null : JSON.stringify(snapshot);
        if (text === null || text.length > LAYOUT_SNAPSHOT_MAX_CHARS) {
            storage.removeItem(LAYOUT_SNAPSHOT_KEY);
            return;
        }
        storage.setItem(LAYOUT_SNAPSHOT_KEY, text);
    } catch {
        // Storage refused (full, or off): the next start draws the layout from its script.
    }
}

/** Forgets the copy, at a sign-out. */
export function forgetLayoutSnapshot(storage: Storage = localStorage): void {
    try {
        storage.removeItem(LAYOUT_SNAPSHOT_KEY);
    } catch {
        // Storage off: nothing was kept.
    }
}

/** The page's copy of the layout, when it shows one. */
export function shownLayoutSnapshot(doc: Document = document): HTMLElement | null {
    const screen = doc.getElementById("first-screen");
    return screen && doc.documentElement.dataset.firstScreen === "layout" ? screen : null;
}

/** The copy's panes by name (`data-pane`), for the live layout to show until its own are filled. */
export function copiedPanes(screen: HTMLElement): Map<string, HTMLElement> {
    const panes = new Map<string, HTMLElement>();
    for (const pane of screen.querySelectorAll<HTMLElement>("[data-pane]")) {
        const name = pane.dataset.pane;
        if (name && !panes.has(name)) panes.set(name, pane);
        delete pane.dataset.pane;
    }
    return panes;
}

/** Removes the page's copy once the main script has drawn its own first screen in the root. */
export function takeOverLayoutSnapshot(screen: HTMLElement): void {
    screen.remove();
    delete screen.ownerDocument.documentElement.dataset.firstScreen;
}
