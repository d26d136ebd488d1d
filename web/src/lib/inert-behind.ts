import { useEffect } from "react";

/**
 * While a modal menu is open, what it hides from assistive technology (aria-hidden) is made inert as well, so no
 * hidden control can take the focus; the menu already keeps the pointer and the keys to itself meanwhile.
 */
export function useInertBehind(open: boolean) {
    useEffect(() => {
        if (!open) return;
        let hidden: HTMLElement[] = [];
        // The menu's content is put in the page a render later, and hides the rest of it as it mounts.
        const frame = requestAnimationFrame(() => {
            hidden = [...document.querySelectorAll<HTMLElement>("[data-aria-hidden=true]")].filter((element) => !element.inert);
            for (const element of hidden) element.inert = true;
        });
        return () => {
            cancelAnimationFrame(frame);
            for (const element of hidden) element.inert = false;
        };
    }, [open]);
}
