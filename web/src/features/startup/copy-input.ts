// The main script's side of a returning artist's first input. The page's copy of the layout (layout-snapshot.ts) is
// drawn before any module runs and, on a busy machine, stays for seconds; what the artist does in it is held by the
// page's first script (page-start.ts) instead of being lost: presses and context menus on its controls, the
// window's shortcuts, and typing in its composer, which works as in any text field. Once the live layout is painted
// its controls take the held presses; the panes' copies stay until the live panes are settled, and the presses
// made in them, with the composer's text, focus and caret, go to the live panes then.

import { isSessionComposer, isTextField, typeInto, valueSetter } from "@/lib/typing-handoff";

/** Which control of the copy an action was made on, found again in the live layout by `liveControl`. */
export type CopyControl = {
    /** The live control's test id, kept by the copy under another name. */
    copyOf: string | null;
    session: string | null;
    label: string | null;
    tag: string;
    /** The pane the control is in (`data-pane`), or null for the layout's frame (the sidebar, its header and footer). */
    pane: string | null;
    /** The conversation entry it belongs to (`data-entry-id`), if any: its place is counted within that entry. */
    entry?: string | null;
    /** Its place among the controls with the same marks in its entry, pane, or the layout. */
    index: number;
};

/** What the page's first script holds: the copy's element an action was made on (null: the page), and once the main
 * script has keyed it before that copy goes (`keyHeld`), the control to find again. */
export type HeldCopyAction = (
    | { kind: "press" }
    | { kind: "menu" }
    /** `text`: for Enter in a text field (a send), the field's text when it was pressed. */
    | { kind: "key"; key: string; code: string; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; metaKey: boolean; text?: string }
    /** Text typed where no text field had the focus. */
    | { kind: "type"; text: string }
) & { target: Element | null; control?: CopyControl | null };

declare global {
    /** `typing`: typed text is held and has not landed in a text field yet, so what follows it is held too. */
    type QuorvelCopyInput = { actions: HeldCopyAction[]; typing?: boolean };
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
    const pane = control.pane === null ? root : root.querySelector(`[data-pane="${CSS.escape(control.pane)}"]`);
    // A control of a conversation entry is found in the same entry, or not at all (the entries drawn may differ).
    const scope = control.entry ? pane?.querySelector(`[data-entry-id="${CSS.escape(control.entry)}"]:not([${HELD_COPY}] *)`) : pane;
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

/** Whether `element` is a text field of the live layout (not of a copy, nor behind one). */
function liveTextField(element: Element | null): element is HTMLTextAreaElement | HTMLInputElement {
    return isTextField(element) && !element.closest(`[${HELD_COPY}], [data-snapshot], [inert]`);
}

// Typed text waiting for the composer it was typed for: of the session whose row was pressed before it, else of the
// session the copy pictures. Only that composer takes it; when another text field takes the focus first (the sign-in
// form once the session ended, a rename field) or that session's composer never comes (the session was deleted
// meanwhile), the text is dropped rather than put somewhere it was not meant for.
let typed = "";
let typedHeld: QuorvelCopyInput | undefined;
let typedLimit: ReturnType<typeof setTimeout> | undefined;
let typedFor: string | null = null;
// The session of the last press replayed on a session row, found in the live list or not.
let pressedSession: string | null = null;
// The session the copy pictures, noted by the take-over while the copy is whole.
let copySession: string | null = null;

/** Notes the session the page's copy pictures: typing held with no row pressed before it is meant for its composer. */
export function noteCopySession(session: string | null): void {
    copySession = session;
}
/** How long typed text waits for a text field at most (the layout's panes never came, say): then it is dropped, and
 * typing on the page is no longer held. */
export const TYPED_LIFETIME_MS = 10_000;

function addTyped(text: string): void {
    if (typed === "") typedFor = pressedSession ?? copySession;
    typed += text;
}

/** Takes the typed text still held (typed after the replay, while the typing had not landed yet) out of `held`. */
function drainTyped(held: QuorvelCopyInput | undefined): void {
    if (!held) return;
    for (const action of held.actions) if (action.kind === "type") addTyped(action.text);
    held.actions = held.actions.filter((action) => action.kind !== "type");
}

function landTyped(event?: FocusEvent): void {
    const field = (event?.target as Element | null) ?? null;
    if (typed === "" || !liveTextField(field)) return;
    if (!isSessionComposer(field, typedFor)) return closeTyped();
    drainTyped(typedHeld);
    const text = typed;
    closeTyped();
    typeInto(field, text);
}

function closeTyped(): void {
    typed = "";
    typedFor = null;
    if (typedHeld) {
        typedHeld.typing = false;
        typedHeld.actions = typedHeld.actions.filter((action) => action.kind !== "type");
    }
    typedHeld = undefined;
    clearTimeout(typedLimit);
    typedLimit = undefined;
    document.removeEventListener("focusin", landTyped, true);
}

/** Drops what typing is held, and the sessions it would be meant for: the account signed out. */
export function dropTyped(): void {
    closeTyped();
    pressedSession = null;
    copySession = null;
}

/** Holds `text` for the composer it was typed for, or types it into that composer when it has the focus. */
function holdTyped(root: ParentNode, text: string, held: QuorvelCopyInput): void {
    addTyped(text);
    typedHeld = held;
    held.typing = true;
    const active = documentOf(root).activeElement;
    if (liveTextField(active)) return landTyped({ target: active } as unknown as FocusEvent);
    document.addEventListener("focusin", landTyped, true);
    typedLimit ??= setTimeout(closeTyped, TYPED_LIFETIME_MS);
}

/**
 * Once the panes are settled and their handovers given: typed text that found no text field yet goes into the
 * composer it was typed for when that has the focus, or nowhere (where no field has the focus, typing does nothing in
 * the live layout either).
 */
export function endTyped(root: ParentNode, held: QuorvelCopyInput | undefined): void {
    drainTyped(held);
    typedHeld ??= held;
    const active = documentOf(root).activeElement;
    if (typed !== "" && liveTextField(active)) landTyped({ target: active } as unknown as FocusEvent);
    closeTyped();
}

function replayOne(root: ParentNode, action: HeldCopyAction, held: QuorvelCopyInput): void {
    if (action.kind === "type") return holdTyped(root, action.text, held);
    const element = action.control ? liveControl(root, action.control) : null;
    if (action.kind === "press") {
        // What is typed after a press on a session's row is for that session's composer, even when the live list no
        // longer has the row: then it goes nowhere, not into the composer of the session shown instead.
        if (action.control?.session) pressedSession = action.control.session;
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
    for (const action of mine) replayOne(root, action, held);
}

/** Drops what is held for `pane`: what it was made on is not what the live pane shows. */
function dropHeld(held: QuorvelCopyInput | undefined, pane: string): void {
    if (held) held.actions = held.actions.filter((action) => (action.control?.pane ?? null) !== pane);
}

/**
 * Of the sends held for a pane (Enter in its composer), the last, and only when the live field holds exactly the text
 * it would have sent: pressed twice it sends once, and text typed after it is kept unsent rather than sent with it.
 */
function keepOneSend(root: ParentNode, held: QuorvelCopyInput | undefined, pane: string): void {
    if (!held) return;
    const sends = held.actions.filter((action) => action.kind === "key" && action.text !== undefined && (action.control?.pane ?? null) === pane);
    const last = sends.at(-1);
    const live = last?.control ? liveControl(root, last.control) : null;
    const exact = last?.kind === "key" && live instanceof HTMLTextAreaElement && live.value === last.text;
    held.actions = held.actions.filter((action) => !sends.includes(action) || (exact && action === last));
}

/** The focus in a copy: its control, and the caret where it is a text field. */
export type CopyFocus = { control: CopyControl; element: HTMLElement; start: number | null; end: number | null };

/** The control of the copy `element` is in, as the page's first script keys it. */
export function copyControl(element: Element): CopyControl {
    const pane = element.closest("[data-pane]")?.getAttribute("data-pane") ?? null;
    const entry = element.closest("[data-entry-id]");
    const scope = entry ?? element.closest("[data-pane]") ?? element.closest(`[data-snapshot], [${HELD_COPY}]`) ?? element.ownerDocument;
    const control = {
        copyOf: element.getAttribute(COPY_OF),
        session: element.getAttribute("data-session-id"),
        label: element.getAttribute("aria-label"),
        tag: element.localName,
        pane,
        entry: entry?.getAttribute("data-entry-id") ?? null,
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

/**
 * What was typed into the text fields of a pane's copy, with the focus if it is there, read before the copy goes;
 * `session` is the session the copy pictures (its composer's text is that session's).
 */
export type PaneHandover = { session: string | null; texts: { control: CopyControl; value: string }[]; focus: CopyFocus | null };

export function readPaneHandover(copy: Element, session: string | null): PaneHandover {
    const texts = [...copy.querySelectorAll("textarea")]
        .filter((field) => field.value !== "")
        .map((field) => ({ control: copyControl(field), value: field.value }));
    return { session, texts, focus: focusIn(copy) };
}

/** The session the live layout's conversation pane shows, if it shows one. */
export function liveSession(root: ParentNode): string | null {
    return root.querySelector<HTMLElement>("[data-pane=conversation] [data-testid=session-view]")?.dataset.sessionId ?? null;
}

/**
 * Puts a pane's handover into its live pane, drawn in `root`, when it shows the session the copy pictured: each
 * field's text (after the text the live field may already have), the focus and caret, then the presses held on that
 * pane, of its sends the last, if the text is still the one it would send. When the live pane shows another session
 * (another was opened meanwhile, or the copy was kept before the last one was), nothing done in the copy acts on it:
 * the typed text waits as the pictured session's draft (`keepDraft`), and the held presses are dropped.
 */
export function applyPaneHandover(
    root: ParentNode,
    pane: string,
    handover: PaneHandover,
    held: QuorvelCopyInput | undefined,
    keepDraft: (session: string, text: string) => void,
): void {
    if (handover.session !== liveSession(root)) {
        if (handover.session !== null) for (const { value } of handover.texts) keepDraft(handover.session, value);
        dropHeld(held, pane);
    } else {
        for (const { control, value } of handover.texts) {
            const live = liveControl(root, control);
            if (!liveTextField(live)) {
                if (handover.session !== null) keepDraft(handover.session, value);
                continue;
            }
            valueSetter(live)?.call(live, live.value + value);
            live.dispatchEvent(new Event("input", { bubbles: true }));
        }
        keepOneSend(root, held, pane);
    }
    // The focus goes to the same control in the live pane, whichever session it shows: a focus, not an action.
    if (handover.focus) {
        const live = liveControl(root, handover.focus.control);
        const doc = documentOf(root);
        const moved = doc.activeElement !== null && doc.activeElement !== doc.body && doc.activeElement !== handover.focus.element;
        if (live && !moved) placeCaret(live, handover.focus.start, handover.focus.end);
    }
    replayHeld(root, held, pane);
}
