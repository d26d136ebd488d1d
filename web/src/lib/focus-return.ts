// Where the keyboard focus goes when what held it goes away: a closing dialog gives it back to its opener, and a
// screen that replaces another puts it in a sensible place instead of leaving it on the page itself.

/**
 * An element that had the focus, its test id to find the element drawn in its place after a redraw, and the opener
 * before it: a menu item or a palette row that opens a dialog is gone once the dialog closes, and the dialog then
 * gives the focus back to that menu's or palette's own opener.
 */
export type FocusOrigin = { element: HTMLElement | null; testId: string | null; before?: FocusOrigin | null };

/** The page's main region (the root layout's `main`), where the focus goes when there is nowhere better. */
export const MAIN_REGION_ID = "main-region";
/** The composer's text field, where the focus goes once a step's approval is answered. */
export const COMPOSER_FIELD_ID = "composer-field";

// The opener of the latest menu, palette or dialog.
let lastOpener: FocusOrigin | null = null;

/** True when nothing in particular has the focus: the page itself holds it. */
export function focusIsLost(): boolean {
    const active = document.activeElement;
    return active === null || active === document.body || active === document.documentElement;
}

// One opener back is enough for a menu or the palette opening a dialog, and keeps no chain of old elements.
const originOf = (element: HTMLElement): FocusOrigin => ({
    element,
    testId: element.dataset.testid ?? null,
    before: lastOpener && { element: lastOpener.element, testId: lastOpener.testId },
});

/** Notes a menu's trigger as it opens the menu: a pointer press opens it without focusing the trigger. */
export function noteOpener(element: HTMLElement): void {
    lastOpener = originOf(element);
}

/** Where the focus should go back when an overlay opening now closes: the focused element, else the latest opener. */
export function openerOfOverlay(): FocusOrigin {
    const active = document.activeElement;
    if (focusIsLost() || !(active instanceof HTMLElement)) return lastOpener ?? { element: null, testId: null };
    lastOpener = originOf(active);
    return lastOpener;
}

export function focusMainRegion(): void {
    document.getElementById(MAIN_REGION_ID)?.focus({ preventScroll: true });
}

export function focusComposer(): void {
    document.getElementById(COMPOSER_FIELD_ID)?.focus();
}

/**
 * Gives the focus back to the origin, unless something has taken it meanwhile (a dialog opened by a palette
 * command, a field that focuses itself): to the element while it is still in the page, else to the one drawn in
 * its place, else to the opener before it, else to the main region.
 */
export function returnFocus(origin: FocusOrigin): void {
    if (!focusIsLost()) return;
    for (const candidate of [origin, origin.before]) {
        if (!candidate) continue;
        const element = candidate.element?.isConnected
            ? candidate.element
            : candidate.testId
              ? [...document.querySelectorAll<HTMLElement>("[data-testid]")].find((e) => e.dataset.testid === candidate.testId)
              : null;
        element?.focus();
        if (!focusIsLost()) return;
    }
    focusMainRegion();
}

/** For tests: forgets the latest opener. */
export function resetFocusReturn(): void {
    lastOpener = null;
}
