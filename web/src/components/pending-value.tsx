import { cn } from "@/lib/utils";

/** The attribute of a value still on its way; the start keeps the page's copy of the panes while one is drawn. */
export const PENDING = "data-pending";

/**
 * A value the window does not know yet (the computer's state, the models, the examples from this computer's
 * applications): a neutral box where it will be drawn, never a default that is then swapped for the real value.
 */
export function PendingValue({ className, testId, style }: { className?: string; testId?: string; style?: React.CSSProperties }) {
    return <span data-pending="" data-testid={testId} aria-hidden className={cn("inline-block rounded bg-muted align-top", className)} style={style} />;
}

/** Whether the live page draws a value still on its way (the page's copies, which keep their boxes, aside). */
export function drawsPendingValue(doc: Document = document): boolean {
    return [...doc.querySelectorAll(`[${PENDING}]`)].some((element) => !element.closest("[data-held-copy], [data-snapshot]"));
}
