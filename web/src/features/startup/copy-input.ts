// The main script's side of a returning artist's first input. The page's copy of the layout (layout-snapshot.ts) is
// drawn before any module runs and, on a busy machine, stays for seconds; what the artist does in it is held by the
// page's first script (page-start.ts) instead of being lost: presses and context menus on its controls, the
// window's shortcuts, and typing in its composer, which works as in any text field. Once the live layout is painted
// its controls take the held presses; the panes' copies stay until the live panes are settled, and the presses
// made in them, with the composer's text, focus and caret, go to the live panes then.

/** Which control of the copy an action was made on, found again in the live layout by `liveControl`. */
export type CopyControl = {
    /** The live control's test id, kept by the copy under another name. */
    copyOf: string | null;
    session: string | null;
    label: string | null;
    tag: string;
    /** The pane the control is in (`data-pane`), or null for the layout's frame (the sidebar, its header and footer). */
    pane: string | null;
    /** Its place among the controls with the same marks in its pane, or in the layout. */
    index: number;
};

/** What the page's first script holds: the copy's element an action was made on (null: the page), and once the main
 * script has keyed it before that copy goes (`keyHeld`), the control to find again. */
export type HeldCopyAction = (
    | { kind: "press" }
    | { kind: "menu" }
    | { kind: "key"; key: string; code: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean }
) & { target: Element | null; control?: CopyControl | null };

declare global {
    type QuorvelCopyInput = { actions: HeldCopyAction[] };
    interface Window {
        // Filled by the page's first script while its copy of the layout is shown.
        __QUORVEL_COPY_INPUT__?: QuorvelCopyInput;
    }
}

/** The marks of a held pane's copy in the live layout: presses in it are held too, until the pane is settled. */
export const HELD_COPY = "data-held-copy";
/** Where the copy keeps the test id it drops (page-start.ts writes the same name). */
const COPY_OF = "data-copy-of";

const documentOf = (root: ParentNode): Document => root.ownerDocument ?? (root as Document);

function selectorFor(control: CopyControl): string | null {
    if (control.copyOf) return `[data-testid="${CSS.escape(control.copyOf)}"]`;
    if (control.label) return `${control.tag}[aria-label="${CSS.escape(control.label)}"]`;
    return null;
}

/** The live layout's counterpart of a control of the copy, if the layout drawn in `root` has one that can be used. */
export function liveControl(root: ParentNode, control: CopyControl): HTMLElement | null {
    const scope = control.pane === null ? root : root.querySelector(`[data-pane="${CSS.escape(control.pane)}"]`);
    const selector = selectorFor(control);
    if (!scope || !selector) return null;
    const found = [...scope.querySelectorAll<HTMLElement>(selector)].filter(
        (element) =>
            element.localName === control.tag &&
            !element.closest(`[${HELD_COPY}], [data-snapshot]`) &&
            (control.session === null || element.dataset.sessionId === control.session),
    );
    const element = found[control.index];
    if (!element || (element as HTMLButtonElement).disabled || element.closest("[inert]")) return null;
    return element;
}

/** Keys each held action not keyed yet by the control it was made on, while the copy it was made in is still whole. */
export function keyHeld(held: QuorvelCopyInput | undefined): void {
    for (const action of held?.actions ?? []) if (action.control === undefined) action.control = action.target ? copyControl(action.target) : null;
}

function replayOne(root: ParentNode, action: HeldCopyAction): void {
    const element = action.control ? liveControl(root, action.control) : null;
    if (action.kind === "press") {
        element?.click();
        return;
    }
    if (action.kind === "menu") {
        if (!element) return;
        const box = element.getBoundingClientRect();
        element.dispatchEvent(
            new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }),
        );
        return;
    }
    // A key made on a control goes to its counterpart (which gets the focus); one made on the page, to the page.
    if (action.control && !element) return;
    element?.focus();
    const { key, code, ctrlKey, shiftKey, altKey, metaKey } = action;
    const target = element ?? documentOf(root).activeElement ?? documentOf(root).body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key, code, ctrlKey, shiftKey, altKey, metaKey, bubbles: true, cancelable: true }));
}

/**
 * Replays the held actions made on the layout's frame (`pane` null) or on the named pane, in the order they were
 * made, and takes them out of `held`. A control the live layout lacks (the session was deleted meanwhile) is skipped.
 */
export function replayHeld(root: ParentNode, held: QuorvelCopyInput | undefined, pane: string | null): void {
    if (!held) return;
    keyHeld(held);
    const mine = held.actions.filter((action) => (action.control?.pane ?? null) === pane);
    held.actions = held.actions.filter((action) => !mine.includes(action));
    for (const action of mine) replayOne(root, action);
}

/** The focus in a copy: its control, and the caret where it is a text field. */
export type CopyFocus = { control: CopyControl; element: HTMLElement; start: number | null; end: number | null };

/** The control of the copy `element` is in, as the page's first script keys it. */
export function copyControl(element: Element): CopyControl {
    const pane = element.closest("[data-pane]")?.getAttribute("data-pane") ?? null;
    const scope = element.closest("[data-pane]") ?? element.closest(`[data-snapshot], [${HELD_COPY}]`) ?? element.ownerDocument;
    const control = {
        copyOf: element.getAttribute(COPY_OF),
        session: element.getAttribute("data-session-id"),
        label: element.getAttribute("aria-label"),
        tag: element.localName,
        pane,
    };
    const same = [...scope.querySelectorAll(element.localName)].filter(
        (other) =>
            other.getAttribute(COPY_OF) === control.copyOf &&
            other.getAttribute("data-session-id") === control.session &&
            other.getAttribute("aria-label") === control.label,
    );
    return { ...control, index: Math.max(0, same.indexOf(element)) };
}

/** Where the focus is in `copy`, if it is there. */
export function focusIn(copy: Element): CopyFocus | null {
    const active = copy.ownerDocument.activeElement;
    if (!(active instanceof HTMLElement) || !copy.contains(active) || active === copy) return null;
    const field = active instanceof HTMLTextAreaElement ? active : null;
    return { control: copyControl(active), element: active, start: field?.selectionStart ?? null, end: field?.selectionEnd ?? null };
}

function placeCaret(element: HTMLElement, start: number | null, end: number | null): void {
    element.focus();
    if (element instanceof HTMLTextAreaElement && start !== null && end !== null) element.setSelectionRange(start, end);
}

/**
 * After the live render moved a pane's copy into the live layout: the element that had the focus has it again, with
 * its caret, so typing in the copy's composer goes on. Otherwise (a control of the frame's copy, now gone) its live
 * counterpart gets it, unless the focus has gone elsewhere meanwhile.
 */
export function restoreFocus(root: ParentNode, focus: CopyFocus | null): void {
    if (!focus) return;
    const doc = documentOf(root);
    const elsewhere = doc.activeElement !== null && doc.activeElement !== doc.body && doc.activeElement !== focus.element;
    if (elsewhere) return;
    if (focus.element.isConnected) return placeCaret(focus.element, focus.start, focus.end);
    const live = liveControl(root, focus.control);
    if (live) placeCaret(live, focus.start, focus.end);
}

// React follows a field through its input event; setting the value property alone would be undone at its next render.
const setText = typeof HTMLTextAreaElement === "undefined" ? undefined : Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;

/** What was typed into the text fields of a pane's copy, with the focus if it is there, read before the copy goes. */
export type PaneHandover = { texts: { control: CopyControl; value: string }[]; focus: CopyFocus | null };

export function readPaneHandover(copy: Element): PaneHandover {
    const texts = [...copy.querySelectorAll("textarea")]
        .filter((field) => field.value !== "")
        .map((field) => ({ control: copyControl(field), value: field.value }));
    return { texts, focus: focusIn(copy) };
}

/**
 * Puts a pane's handover into its live pane, drawn in `root`: each field's text (after the text the live field may
 * already have), the focus and caret, then the presses held on that pane.
 */
export function applyPaneHandover(root: ParentNode, pane: string, handover: PaneHandover, held: QuorvelCopyInput | undefined): void {
    for (const { control, value } of handover.texts) {
        const live = liveControl(root, control);
        if (!(live instanceof HTMLTextAreaElement)) continue;
        setText?.call(live, live.value + value);
        live.dispatchEvent(new Event("input", { bubbles: true }));
    }
    if (handover.focus) {
        const live = liveControl(root, handover.focus.control);
        const doc = documentOf(root);
        const moved = doc.activeElement !== null && doc.activeElement !== doc.body && doc.activeElement !== handover.focus.element;
        if (live && !moved) placeCaret(live, handover.focus.start, handover.focus.end);
    }
    replayHeld(root, held, pane);
}
