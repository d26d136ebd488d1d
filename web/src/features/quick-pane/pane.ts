// The quick pane's behaviour, apart from its drawing: theme, submit and dismiss.
import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { emit } from "@/bindings/shell";

export const SUBMIT_EVENT = "quick-pane-submit";

/** The stored theme ("system" when absent or empty) as the document's class, reading the system's choice now. */
export function applyPaneTheme(root: HTMLElement = document.documentElement): void {
    let stored: string | null = null;
    try {
        stored = localStorage.getItem("ui-theme");
    } catch {
        stored = null;
    }
    const theme = stored ? stored : "system";
    root.classList.remove("light", "dark");
    if (theme === "system") root.classList.add(window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light");
    else root.classList.add(theme);
}

// The pane's only texts, in each interface language: the field's placeholder and its name (a placeholder alone is
// not a name for every assistive technology). The main window leaves its language in local storage; the pane
// carries these few words itself rather than the main window's whole message table.
export type PaneTexts = { placeholder: string; name: string };
const TEXTS: Record<string, PaneTexts> = {
    en: { placeholder: "Enter text...", name: "Quick entry" },
    fr: { placeholder: "Saisissez du texte…", name: "Saisie rapide" },
    ar: { placeholder: "اكتب نصًا…", name: "إدخال سريع" },
};

/** The main window's language, the field's texts in it, and its direction, applied to the pane's document. */
export function applyPaneLanguage(root: HTMLElement = document.documentElement): PaneTexts {
    let stored: string | null = null;
    try {
        stored = localStorage.getItem("quorvel-language");
    } catch {
        stored = null;
    }
    const language = stored && Object.hasOwn(TEXTS, stored) ? stored : "en";
    root.lang = language;
    root.dir = language === "ar" ? "rtl" : "ltr";
    return TEXTS[language];
}

const TEXT_STORAGE_KEY = "quorvel.quickPaneText";

/** The field's text kept in the pane's session storage, so it outlives a reload of the pane's page after its web
 * process ended; the storage goes with the app. */
export function keptPaneText(): string {
    try {
        return sessionStorage.getItem(TEXT_STORAGE_KEY) ?? "";
    } catch {
        return "";
    }
}

export function keepPaneText(text: string): void {
    try {
        if (text === "") sessionStorage.removeItem(TEXT_STORAGE_KEY);
        else sessionStorage.setItem(TEXT_STORAGE_KEY, text);
    } catch {
        // Without storage the text lives as long as the page.
    }
}

/** Hides the pane; a failure is only logged, and the pane stays until the next Escape or focus loss. */
export async function dismissPane(): Promise<void> {
    try {
        const result = await commands.dismissQuickPane();
        if (result.status === "error") logger.error("Failed to dismiss quick pane", { error: result.error });
    } catch (error) {
        logger.error("Failed to dismiss quick pane", { error: String(error) });
    }
}

/**
 * Sends a non-blank line to the main window, then hides the pane. Returns the field's next text: empty after a
 * sent line, unchanged for a blank one. A failing emit ends the submit with the text kept and the pane shown.
 */
export async function submitPane(text: string): Promise<string> {
    const trimmed = text.trim();
    let next = text;
    if (trimmed !== "") {
        try {
            await emit(SUBMIT_EVENT, { text: trimmed });
        } catch (error) {
            logger.error("Failed to submit quick pane entry", { error: String(error) });
            return text;
        }
        next = "";
    }
    await dismissPane();
    return next;
}
