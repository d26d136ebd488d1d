// A returning artist's layout as the window last showed it, kept so the page's first script (page-start.ts) can draw
// it with the page's first frame at the next start, before any module has run. The main script's first render then
// draws the layout anew in the root and, in the same task, the page's copy goes. The copy is kept again whenever what
// it would show changes (another session opened, a reply come in), so it pictures what the window showed last; what
// is done in it at the next start acts on what it pictures or not at all (copy-input.ts). The copy belongs to the
// signed-in account and pictures its layout only: it is kept only while the root shows the layout, never holds what the
// artist typed or chose in a field, and a sign-out stops the keeping and forgets it (main.tsx).

/** Where the page keeps the copy; page-start.ts reads the same key. */
export const LAYOUT_SNAPSHOT_KEY = "quorvel.layoutSnapshot";
/**
 * The most characters the stored copy may have (its JSON text, as the page's first script reads it): a larger layout
 * (a very long session list) is not kept, and a larger stored text is not read, so the next start draws the layout from
 * its script, as without a copy. page-start.ts holds the same number.
 */
export const LAYOUT_SNAPSHOT_MAX_CHARS = 256 * 1024;

export type LayoutSnapshot = { language: string; dir: "ltr" | "rtl"; html: string };

/** What the page will draw first at the next start: the sign-in form, the layout from the main script, or the copy
 * kept as `text`. */
export type NextFirstScreen = { screen: "sign-in" } | { screen: "layout" } | { screen: "copy"; text: string };
/** Said on the window whenever it changes: the shell maps its next window with that screen's picture when it has one. */
export const NEXT_FIRST_SCREEN_EVENT = "quorvel-next-first-screen";

/** Says what the next start will draw first. */
export function tellNextFirstScreen(next: NextFirstScreen, target: EventTarget = window): void {
    target.dispatchEvent(new CustomEvent(NEXT_FIRST_SCREEN_EVENT, { detail: next }));
}

/**
 * Marks what may differ at the next start (the computer's state, the model, the example requests): the copy keeps a
 * neutral box of the same size in its place, so the next start shows no stale value before the live one.
 */
export const VOLATILE = "data-volatile";

/** What the page's first script draws a copy in, and what holds a pane's copy in the live layout meanwhile: never
 * part of a copy, or each start's copy would hold the last one's. */
const COPY_HOLDERS = "[data-snapshot], [data-held-copy]";

/** What the root shows when it shows the signed-in layout: the only screen a copy is kept of. */
const LAYOUT = "[data-testid=three-panel-layout]";
/** The sign-in, register and verify screens: never kept, whatever else the root shows. */
const AUTH_SCREEN = "[data-testid=sign-in]";

/** Whether `root` shows the signed-in layout, and nothing of the sign-in screens. */
export function showsLayout(root: ParentNode): boolean {
    return root.querySelector(LAYOUT) !== null && root.querySelector(AUTH_SCREEN) === null;
}

/** Fields whose value the artist types or chooses, kept in the markup by React (a controlled input's `value`
 * attribute): a copy drops them, and the page's first script draws none. */
const VALUE_FIELDS = "input, select";
/** Editable boxes: the copy keeps the box, never its text. */
const EDITABLE = "textarea, [contenteditable]:not([contenteditable=false])";
/** Live regions: those drawn for screen readers alone (`sr-only`) hold only what was said. */
const LIVE_REGIONS = "[aria-live]:not([aria-live=off]), [role=log], [role=status], [role=alert]";

/** Puts each element's attributes in the order of their names. The live layout sets some in the order its updates come
 * (a resize handle's values), which differs from start to start; the shell finds its picture of the copy by the copy's
 * text, so a copy that shows the same must be the same text. */
function sortAttributes(root: HTMLElement): void {
    for (const element of root.querySelectorAll("*")) {
        const attributes = [...element.attributes].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
        for (const attribute of attributes) element.removeAttributeNode(attribute);
        for (const attribute of attributes) element.setAttributeNode(attribute);
    }
}

/** The root's markup with each volatile part replaced by a neutral box of its size, and no copy held in it. */
export function neutralMarkup(root: HTMLElement): string {
    const live = [...root.querySelectorAll<HTMLElement>(`[${VOLATILE}]`)].filter((element) => !element.closest(COPY_HOLDERS));
    const sizes = live.map((element) => [element.offsetWidth, element.offsetHeight]);
    const copy = root.cloneNode(true) as HTMLElement;
    copy.querySelectorAll(COPY_HOLDERS).forEach((holder) => holder.remove());
    // What the artist typed stays out of the stored copy, which the web view writes to disk as it is (a password typed
    // into the sign-in form was found there). A text field keeps its placeholder, never its text: the next start's copy
    // also counts its text as typed there and hands it to the live composer ("Us", from a message sent before).
    copy.querySelectorAll(VALUE_FIELDS).forEach((field) => field.remove());
    for (const field of copy.querySelectorAll(EDITABLE)) field.replaceChildren();
    // Drawn again at the next start, the last start's announcements ("Waiting for your OK: …") would be a live
    // region's lines nobody heard arrive.
    for (const region of copy.querySelectorAll(LIVE_REGIONS)) if (region.closest(".sr-only")) region.replaceChildren();
    copy.querySelectorAll<HTMLElement>(`[${VOLATILE}]`).forEach((element, index) => {
        const [width, height] = sizes[index] ?? [0, 0];
        element.replaceChildren();
        for (const name of element.getAttributeNames()) if (name !== "class" && name !== VOLATILE) element.removeAttribute(name);
        element.setAttribute(
            "style",
            `display:inline-block;width:${width}px;height:${height}px;border-radius:4px;background-color:var(--color-muted);vertical-align:top`,
        );
    });
    sortAttributes(copy);
    return copy.innerHTML;
}

/** Keeps the layout `root` shows, in the document's language and direction. */
export function saveLayoutSnapshot(root: HTMLElement, storage: Storage = localStorage, html: string = neutralMarkup(root)): void {
    const doc = root.ownerDocument.documentElement;
    const view = root.ownerDocument.defaultView ?? window;
    try {
        const snapshot: LayoutSnapshot = { language: doc.lang, dir: doc.dir === "rtl" ? "rtl" : "ltr", html };
        // Measured as stored: the markup's quotes are escaped in the JSON text the next start reads.
        const text = html.length > LAYOUT_SNAPSHOT_MAX_CHARS ? null : JSON.stringify(snapshot);
        if (text === null || text.length > LAYOUT_SNAPSHOT_MAX_CHARS) {
            storage.removeItem(LAYOUT_SNAPSHOT_KEY);
            tellNextFirstScreen({ screen: "layout" }, view);
            return;
        }
        storage.setItem(LAYOUT_SNAPSHOT_KEY, text);
        tellNextFirstScreen({ screen: "copy", text }, view);
    } catch {
        // Storage refused (full, or off): the next start draws the layout from its script.
        tellNextFirstScreen({ screen: "layout" }, view);
    }
}

/** The session a copy's conversation pane shows, if it shows one (the live session view's id, kept by the copy). */
export function picturedSession(copy: ParentNode): string | null {
    return copy.querySelector("[data-copy-of=session-view]")?.getAttribute("data-session-id") ?? null;
}

/** How often at most the copy is kept again while the layout changes (a reply streaming in changes it constantly). */
export const KEEP_INTERVAL_MS = 1000;

/**
 * Keeps the copy of what `root` shows whenever it changes: at most once per `KEEP_INTERVAL_MS`, when the window is
 * idle and `ready()` says the layout shows answers rather than loading placeholders (asked again each interval until
 * it does, whether or not the page changes meanwhile); and at once when the page is
 * hidden or left (the window closed). Only while the root shows the signed-in layout (`showsLayout`): the sign-in
 * form, a spinner or the setup screen are never kept. Returns how to stop.
 */
export function keepLayoutSnapshot(root: HTMLElement, ready: () => boolean, storage: Storage = localStorage): () => void {
    const view = root.ownerDocument.defaultView ?? window;
    let changed = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let idle: number | null = null;
    let last = "";
    const save = () => {
        if (!changed || !root.isConnected || !showsLayout(root)) return;
        const html = neutralMarkup(root);
        changed = false;
        if (html === last) return;
        last = html;
        saveLayoutSnapshot(root, storage, html);
    };
    const whenIdle = (callback: () => void) =>
        typeof view.requestIdleCallback === "function" ? view.requestIdleCallback(callback, { timeout: KEEP_INTERVAL_MS }) : view.setTimeout(callback, 0);
    const schedule = () => {
        if (timer !== null || idle !== null) return;
        timer = setTimeout(() => {
            timer = null;
            idle = whenIdle(() => {
                idle = null;
                // Still loading (the session just opened): looked at again an interval later. Its last answer may
                // draw nothing new (on a busy machine the page was drawn before it came), so no change would ask.
                if (ready()) save();
                else schedule();
            });
        }, KEEP_INTERVAL_MS);
    };
    const observer = new MutationObserver(() => {
        changed = true;
        schedule();
    });
    observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
    const leaving = () => {
        if (ready()) save();
    };
    const hidden = () => root.ownerDocument.visibilityState === "hidden" && leaving();
    view.addEventListener("pagehide", leaving);
    root.ownerDocument.addEventListener("visibilitychange", hidden);
    if (ready()) save();
    else schedule();
    return () => {
        observer.disconnect();
        if (timer !== null) clearTimeout(timer);
        if (idle !== null) (typeof view.cancelIdleCallback === "function" ? view.cancelIdleCallback(idle) : clearTimeout(idle));
        view.removeEventListener("pagehide", leaving);
        root.ownerDocument.removeEventListener("visibilitychange", hidden);
    };
}

/** Forgets the copy, at a sign-out. */
export function forgetLayoutSnapshot(storage: Storage = localStorage): void {
    try {
        storage.removeItem(LAYOUT_SNAPSHOT_KEY);
    } catch {
        // Storage off: nothing was kept.
    }
    tellNextFirstScreen({ screen: "sign-in" });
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
