// Letters typed straight after a press that opens a screen with a text field (a session row: its composer takes the
// focus once it is drawn) reach the pressed button, which takes no text, and were lost: the first letter of a message
// typed at once after opening its session. The letter can even come before the press's click (WebKit handled a key
// typed after the button's release before the click it made), so the hold starts when the button goes down. For a
// moment after such a press the letters are held and typed into the text field that takes the focus next.

/** How long after the press typed letters wait for a text field; later, typing on a button goes nowhere again. */
export const HANDOFF_MS = 1500;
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

/** Types `text` into `field` at its caret, as typing there would. */
export function typeInto(field: HTMLTextAreaElement | HTMLInputElement, text: string): void {
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    valueSetter(field)?.call(field, field.value.slice(0, start) + text + field.value.slice(end));
    field.dispatchEvent(new Event("input", { bubbles: true }));
    field.setSelectionRange(start + text.length, start + text.length);
}

/** A printable key typed where no text field has the focus, and not one a menu or dialog finds its items by. */
export function typedOutsideField(event: KeyboardEvent): boolean {
    const target = event.target instanceof Element ? event.target : null;
    if ([...event.key].length !== 1 || event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
    if (isTextField(target) || (target as HTMLElement | null)?.isContentEditable) return false;
    return !target?.closest("[role=menu], [role=menubar], [role=listbox], [role=dialog], [role=alertdialog]");
}

let active: { doc: Document; extend: () => void } | null = null;

/**
 * Holds what is typed outside a text field for the next text field to take the focus, for `HANDOFF_MS`. Called again
 * while it holds (the press's button went down, then the press ended), it keeps what it holds and waits anew.
 */
export function handTypingToNextField(doc: Document = document): void {
    if (active?.doc === doc) return active.extend();
    let typed = "";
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
        if (text !== "") typeInto(field, text);
    };
    let timer = setTimeout(() => stop(), HANDOFF_MS);
    const stop = () => {
        clearTimeout(timer);
        doc.removeEventListener("keydown", onKey, true);
        doc.removeEventListener("focusin", onFocus, true);
        active = null;
    };
    const extend = () => {
        clearTimeout(timer);
        timer = setTimeout(() => stop(), HANDOFF_MS);
    };
    doc.addEventListener("keydown", onKey, true);
    doc.addEventListener("focusin", onFocus, true);
    active = { doc, extend };
}
