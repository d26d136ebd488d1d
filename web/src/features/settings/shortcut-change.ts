// A new quick pane shortcut: registered first, then saved; a failed save registers the old one again.
import type { AppPreferences } from "@/bindings/commands";

export type ShortcutDeps = {
    register(shortcut: string | null): Promise<{ status: "ok" } | { status: "error"; error: string }>;
    /** Saves the whole record; rejects when the save failed (which has shown its own toast). */
    save(preferences: AppPreferences): Promise<unknown>;
    log(level: "info" | "warn" | "error", message: string, context?: Record<string, unknown>): void;
    toastError(title: string, description: string): void;
    t(key: string): string;
};

export type ShortcutChangeResult = "not-loaded" | "register-failed" | "saved" | "rolled-back" | "rollback-failed";

export async function changeQuickPaneShortcut(
    preferences: AppPreferences | undefined,
    next: string | null,
    deps: ShortcutDeps,
): Promise<ShortcutChangeResult> {
    if (!preferences) return "not-loaded";
    const old = preferences.quick_pane_shortcut;
    deps.log("info", "Updating quick pane shortcut", { oldShortcut: old, newShortcut: next });
    const registered = await deps.register(next);
    if (registered.status === "error") {
        deps.log("error", "Failed to register shortcut", { error: registered.error });
        deps.toastError(deps.t("toast.error.shortcutFailed"), registered.error);
        return "register-failed";
    }
    try {
        await deps.save({ ...preferences, quick_pane_shortcut: next });
        return "saved";
    } catch {
        deps.log("warn", "Save failed, rolling back shortcut registration", { oldShortcut: old, newShortcut: next });
        const restored = await deps.register(old);
        if (restored.status === "error") {
            deps.log("error", "Rollback failed - backend and preferences are out of sync", {
                error: restored.error,
                attemptedShortcut: next,
                originalShortcut: old,
            });
            deps.toastError(deps.t("toast.error.shortcutRestoreFailed"), deps.t("toast.error.shortcutRestoreDescription"));
            return "rollback-failed";
        }
        deps.log("info", "Successfully rolled back shortcut registration");
        return "rolled-back";
    }
}
