// Letters typed straight after a press that opens a screen with a text field (a session row: its composer takes the
// focus once it is drawn) reach the pressed button, which takes no text, and were lost: the first letter of a message
// typed at once after opening its session. The letter can even come before the press's click (WebKit handled a key
// typed after the button's release before the click it made), so the hold starts when the button goes down. For a
// moment after such a press the letters are held for the one text field they were typed for (the pressed session's
// composer): typed into it when it takes the focus, dropped when another text field takes it first (the sign-in form
// after the session ended, a rename field) or when the moment passes. Less held typing beats typing put elsewhere.
// The moment is wall-clock time, which a busy machine spends before the field exists: the pressed session's view drawn
// seconds late, the letters already typed were dropped. So while the field is still on its way (`coming`: the pressed
// session is the one opening and its composer is not drawn yet) the letters wait longer, up to HANDOFF_LONGEST_MS.

import { COMPOSER_FIELD_ID } from "@/lib/focus-return";

/** How long after the press typed letters wait for a text field; later, typing on a button goes nowhere again. */
export const HANDOFF_MS = 1500;
/** How long at most letters wait for a field still on its way; then they are dropped, as after the moment. */
export const HANDOFF_LONGEST_MS = 10_000;
const HANDOFF_MAX_CHARS = 4096;

/** Whether `element` takes typed text. */
export function isTextField(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
    return element instanceof HTMLTextAreaElement || (element instanceof HTMLInputElement && /^(text|search|email|url|)$/.test(element.type));
}

// React follows a field through its input event; setting the value property alone would be undone at its next render.
export function valueSetter(field: HTMLTextAreaElement | HTMLInputElement): ((this: unknown, value: string) => void) | undefined {
    const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    return Object.getOwnPropertyDescriptor(prototype, "value")?.set;
}

/** Whether `field` is the composer of the open session `session`. */
export function isSessionComposer(field: Element | null, session: string | null): boolean {
    return session !== null && field?.id === COMPOSER_FIELD_ID && field.closest("[data-testid=session-view]")?.getAttribute("data-session-id") === session;
}

/** Types `text` into `field` at its caret, as typing there would. */
export function typeInto(field: HTMLTextAreaElement | HTMLInputElement, text: string): void {
    // An e-mail field has no caret to read or set (setSelectionRange throws there): the text goes at its end.
    const caret = field.selectionStart !== null;
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    valueSetter(field)?.call(field, field.value.slice(0, start) + text + field.value.slice(end));
    field.dispatchEvent(new Event("input", { bubbles: true }));
    if (caret) field.setSelectionRange(start + text.length, start + text.length);
}

/** A printable key typed where no text field has the focus, and not one a menu or dialog finds its items by. */
export function typedOutsideField(event: KeyboardEvent): boolean {
    const target = event.target instanceof Element ? event.target : null;
    if ([...event.key].length !== 1 || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
    // Any field takes its own keys: a password typed into the sign-in form is never held for another field.
    if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement || isTextField(target)) return false;
    if ((target as HTMLElement | null)?.isContentEditable) return false;
    return !target?.closest("[role=menu], [role=menubar], [role=listbox], [role=dialog], [role=alertdialog]");
}

/** Which text field held letters are for. */
export type MeantField = (field: HTMLTextAreaElement | HTMLInputElement) => boolean;

// Keys typed outside a text field that nothing took, kept for a moment: WebKit can deliver a key typed just after a
// press before the press itself (the press waits in the web view behind the pointer's last move, keys do not), so the
// first letter of a message reached the page with the row not yet pressed. The press's hold takes them as its start.
let stray: { doc: Document; text: string; at: number } | null = null;

/** Notes the keys typed outside a text field that nothing took, for the next press's hold. Returns how to stop. */
export function noteStrayTyping(doc: Document = document): () => void {
    const onKey = (event: KeyboardEvent) => {
        // Handled already (held by a hold or the page's copy, or a shortcut), or typed where it means something.
        if (event.defaultPrevented || !typedOutsideField(event)) return;
        const now = performance.now();
        const fresh = stray?.doc === doc && now - stray.at <= HANDOFF_MS ? stray.text : "";
        // Space alone presses a button or scrolls: it starts no text.
        if (event.key === " " && fresh === "") return;
        stray = { doc, text: (fresh + event.key).slice(0, HANDOFF_MAX_CHARS), at: now };
    };
    // Bubbling, so what the page's own handlers took is known.
    doc.addEventListener("keydown", onKey);
    return () => {
        doc.removeEventListener("keydown", onKey);
        if (stray?.doc === doc) stray = null;
    };
}

/** The keys `noteStrayTyping` kept within the last moment, taken once. */
function takeStray(doc: Document): string {
    const taken = stray?.doc === doc && performance.now() - stray.at <= HANDOFF_MS ? stray.text : "";
    if (stray?.doc === doc) stray = null;
    return taken;
}

/** Whether the field the letters are meant for is still on its way (its screen is opening). */
export type FieldComing = () => boolean;

let active: { doc: Document; extend: (meant: MeantField, coming: FieldComing) => void } | null = null;

/**
 * Holds what is typed outside a text field, for `HANDOFF_MS`, for the text field `meant` accepts: typed into it when it
 * takes the focus; dropped when another text field takes the focus first. While `coming` says that field is still on
 * its way, the hold goes on past the moment, up to `HANDOFF_LONGEST_MS`. Called again while it holds (the press's
 * button went down, then the press ended), it keeps what it holds, for the field named now, and waits anew.
 */
export function handTypingToNextField(meant: MeantField, coming: FieldComing = () => false, doc: Document = document): void {
    if (active?.doc === doc) return active.extend(meant, coming);
    let typed = takeStray(doc);
    const onKey = (event: KeyboardEvent) => {
        // Held already by someone else (the page's copy of the layout holds its own).
        if (event.defaultPrevented || !typedOutsideField(event)) return;
        // Space presses a button, unless it is part of a text being typed.
        if (event.key === " " && typed === "") return;
        event.preventDefault();
        typed = (typed + event.key).slice(0, HANDOFF_MAX_CHARS);
    };
    const onFocus = (event: FocusEvent) => {
        const field = event.target instanceof Element ? event.target : null;
        if (!isTextField(field)) return;
        const text = typed;
        stop();
        if (text !== "" && meant(field)) typeInto(field, text);
    };
    // Counted in moments rather than read from the clock: a machine too busy to run the timer on time waits longer.
    let waited = 0;
    const expire = () => {
        waited += HANDOFF_MS;
        if (waited < HANDOFF_LONGEST_MS && coming()) timer = setTimeout(expire, HANDOFF_MS);
        else stop();
    };
    let timer = setTimeout(expire, HANDOFF_MS);
    const stop = () => {
        clearTimeout(timer);
        doc.removeEventListener("keydown", onKey, true);
        doc.removeEventListener("focusin", onFocus, true);
        active = null;
    };
    const extend = (now: MeantField, nowComing: FieldComing) => {
        meant = now;
        coming = nowComing;
        waited = 0;
        clearTimeout(timer);
        timer = setTimeout(expire, HANDOFF_MS);
    };
    doc.addEventListener("keydown", onKey, true);
    doc.addEventListener("focusin", onFocus, true);
    active = { doc, extend };
}
