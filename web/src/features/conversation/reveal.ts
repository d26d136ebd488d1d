// How an entry that needs the artist asks the conversation to show its top: the approval card, which the view's
// following of the newest content would otherwise leave with its warning and first lines above the view.
import { createContext, useContext } from "react";

/** Asks for the element's top to be put in view once following the newest content would hide it; a no-op outside a conversation. */
export type RevealTop = (element: HTMLElement) => void;

export const RevealContext = createContext<RevealTop>(() => {});

export const useRevealTop = () => useContext(RevealContext);

/** Request ids whose card was brought into view once this page's life, so a card drawn again never moves the view. */
const revealed = new Set<string>();

/** True the first time only, for each request id. */
export function firstReveal(requestId: string): boolean {
    if (revealed.has(requestId)) return false;
    revealed.add(requestId);
    return true;
}
