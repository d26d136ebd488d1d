// The main script's side of the sign-in screen the page draws itself (`page-start.ts`): the first render draws the
// same screen in the root, and in the same task the page's copy goes, with what the artist did in it carried over:
// the fields' text, the focus and caret, then each held button press and submit, in order.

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

/**
 * Puts the handover into the screen the main script drew in `root`. `flush` runs a change through React at once, so
 * each replayed press or submit sees the state before it. The page's own screen is removed first.
 */
export function applyHandover(root: HTMLElement, screen: HTMLElement, handover: Handover, flush: (change: () => void) => void): void {
    screen.remove();
    const doc = root.ownerDocument;
    delete doc.defaultView?.__QUORVEL_FIRST_SCREEN__;
    delete doc.documentElement.dataset.firstScreen;
    // The restore may have named an account after all: what was typed into the sign-in form goes nowhere else.
    const form = root.querySelector<HTMLFormElement>("[data-testid=sign-in] form");
    if (!form) return;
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
    for (const action of handover.actions) {
        flush(() => {
            if (action.kind === "submit") form.requestSubmit();
            else form.querySelectorAll("button")[action.button]?.click();
        });
    }
}
