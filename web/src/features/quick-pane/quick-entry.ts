// What the main window does with a line sent from the quick pane: the line waits, shown in the new-session dialog,
// to become the next session's draft; nothing is sent. The window comes forward so the artist sees where it went.
import { logger } from "@/bindings/logger";
import { getCurrentWindow } from "@/bindings/shell";
import { useComposerStore } from "@/stores/composer-store";
import { useUiStore } from "@/stores/ui-store";

export function receiveQuickEntry(text: unknown): void {
    if (typeof text !== "string" || text.trim() === "") return;
    useUiStore.getState().setLastQuickPaneEntry(text);
    useComposerStore.getState().holdQuickEntry(text);
    useUiStore.getState().setNewSessionOpen(true);
    getCurrentWindow()
        .setFocus()
        .catch((error: unknown) => logger.warn("Failed to bring the main window forward", { error: String(error) }));
}

/** Puts the held lines into a session just made, as its draft. */
export function giveQuickEntryTo(sessionId: string): void {
    const composer = useComposerStore.getState();
    const entry = composer.takeQuickEntry();
    if (entry === null) return;
    const draft = composer.drafts[sessionId] ?? "";
    composer.setDraft(sessionId, draft === "" ? entry : `${entry}\n${draft}`);
}
