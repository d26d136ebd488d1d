// The main script's side of the sign-in screen the page draws itself (`page-start.ts`): the first render draws the
// same screen in the root, and in the same task the page's copy goes, with what the artist did in it carried over:
// the fields' text, the focus and caret, then each held button press in order, and of the held submits the last.

/** A submit, or a press on the form's button at that index among its buttons. */
export type HeldAction = { kind: "submit" } | { kind: "click"; button: number };

declare global {
    type QuorvelFirstScreen = { actions: HeldAction[] };
    interface Window {
        // Filled by the page's first script while its sign-in screen is shown.
        __QUORVEL_FIRST_SCREEN__?: QuorvelFirstScreen;
    }
}

export type Handover = {
    values: string[];
    /** The index among the screen's fields of the one with the focus, with its selection where it has one. */
    focus: { field: number; start: number | null; end: number | null } | null;
    actions: HeldAction[];
};

/** The page's own screen, when it shows one. */
export function shownFirstScreen(doc: Document = document): HTMLElement | null {
    const screen = doc.getElementById("first-screen");
    return screen && doc.documentElement.dataset.firstScreen === "sign-in" ? screen : null;
}

function selection(field: HTMLInputElement): [number | null, number | null] {
    try {
        return [field.selectionStart, field.selectionEnd];
    } catch {
        return [null, null]; // email fields have no selection to read
    }
}

/** What the artist did in the page's screen so far. */
export function readHandover(screen: HTMLElement, held: QuorvelFirstScreen | undefined): Handover {
    const fields = [...screen.querySelectorAll("input")];
    const focused = fields.findIndex((field) => field === screen.ownerDocument.activeElement);
    const [start, end] = focused >= 0 ? selection(fields[focused]) : [null, null];
    return {
        values: fields.map((field) => field.value),
        focus: focused >= 0 ? { field: focused, start, end } : null,
        actions: [...(held?.actions ?? [])],
    };
}

// React follows a field through its input event; setting the value property alone would be undone at its next render.
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;

/** The sign-in form the main script drew in `root`, if it drew one. */
function signInForm(root: HTMLElement): HTMLFormElement | null {
    return root.querySelector<HTMLFormElement>("[data-testid=sign-in] form");
}

/**
 * The held presses to replay: every press on the form's buttons, but of the submits only the last. Each submit sends a
 * request (a sign-in, a new account), and an artist who pressed Enter again while nothing seemed to happen wants it
 * sent once.
 */
export function actionsToReplay(actions: readonly HeldAction[]): HeldAction[] {
    const last = actions.map((action) => action.kind).lastIndexOf("submit");
    return actions.filter((action, index) => action.kind !== "submit" || index === last);
}

function carryInto(form: HTMLFormElement, handover: Handover, flush: (change: () => void) => void): void {
    const fields = [...form.querySelectorAll("input")];
    flush(() => {
        handover.values.forEach((value, index) => {
            const field = fields[index];
            if (!field || value === "" || field.value === value) return;
            setValue?.call(field, value);
            field.dispatchEvent(new Event("input", { bubbles: true }));
        });
    });
    if (handover.focus) {
        const field = fields[handover.focus.field];
        field?.focus();
        if (field && handover.focus.start !== null && handover.focus.end !== null) {
            try {
                field.setSelectionRange(handover.focus.start, handover.focus.end);
            } catch {
                // a field kind without a caret to place
            }
        }
    }
    for (const action of actionsToReplay(handover.actions)) {
        flush(() => {
            if (action.kind === "submit") form.requestSubmit();
            else form.querySelectorAll("button")[action.button]?.click();
        });
    }
}

/**
 * Puts the handover into the screen the main script drew in `root`. `flush` runs a change through React at once, so
 * each replayed press or submit sees the state before it. The page's own screen is removed first. When the first
 * render still waits for the restore (its wait ran out: the spinner is drawn), the handover is kept for the sign-in
 * form drawn once the restore names nobody, rather than dropped.
 */
export function applyHandover(root: HTMLElement, screen: HTMLElement, handover: Handover, flush: (change: () => void) => void): void {
    screen.remove();
    const doc = root.ownerDocument;
    delete doc.defaultView?.__QUORVEL_FIRST_SCREEN__;
    delete doc.documentElement.dataset.firstScreen;
    const form = signInForm(root);
    if (form) return carryInto(form, handover, flush);
    // The restore named an account after all: what was typed into the sign-in form goes nowhere else.
    const restoring = () => root.querySelector("[data-testid=restoring]") !== null;
    if (!restoring()) return;
    const observer = new MutationObserver(() => {
        const drawn = signInForm(root);
        if (drawn) {
            observer.disconnect();
            carryInto(drawn, handover, flush);
        } else if (!restoring()) observer.disconnect();
    });
    observer.observe(root, { childList: true, subtree: true });
}
