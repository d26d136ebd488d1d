import type { ComponentType } from "react";

export type ToastType = "info" | "success" | "warning" | "error";

export type CommandContext = {
    openPreferences(): void;
    showToast(message: string, type?: ToastType): void;
};

export type PaletteCommand = {
    id: string;
    labelKey: string;
    descriptionKey: string;
    icon?: ComponentType<{ className?: string }>;
    group?: string;
    shortcut?: string;
    execute(context: CommandContext): void | Promise<void>;
    isAvailable?(context: CommandContext): boolean;
};

export type RunResult = { success: true } | { success: false; error: string };
export type Translate = (key: string) => string;

/** The palette's commands of one window, filled once at start. */
export class CommandRegistry {
    #commands = new Map<string, PaletteCommand>();

    /** A later command with the same id replaces the earlier one, keeping its place. */
    register(list: readonly PaletteCommand[]): void {
        for (const command of list) this.#commands.set(command.id, command);
    }

    /**
     * The available commands matching the search: its text as typed, lower-cased, must occur in the translated
     * label or description. The labels are those of the interface language, so a search in French finds French
     * labels. Commands whose label matches come first, so Enter picks the command named by the search ("apps"
     * is Apps, not New Session, whose description mentions apps); each part keeps the registration order.
     */
    available(context: CommandContext, search: string, translate: Translate): PaletteCommand[] {
        const needle = search.toLowerCase();
        const usable = [...this.#commands.values()].filter((command) => !command.isAvailable || command.isAvailable(context));
        if (search.trim() === "") return usable;
        const byLabel = usable.filter((command) => translate(command.labelKey).toLowerCase().includes(needle));
        const byDescription = usable.filter(
            (command) => !byLabel.includes(command) && translate(command.descriptionKey).toLowerCase().includes(needle),
        );
        return [...byLabel, ...byDescription];
    }

    async run(id: string, context: CommandContext): Promise<RunResult> {
        const command = this.#commands.get(id);
        if (!command) return { success: false, error: `Command '${id}' not found` };
        if (command.isAvailable && !command.isAvailable(context))
            return { success: false, error: `Command '${id}' is not available` };
        try {
            await command.execute(context);
            return { success: true };
        } catch (error) {
            const message = error instanceof Error && error.message ? error.message : "Unknown error";
            return { success: false, error: `Failed to execute command '${id}': ${message}` };
        }
    }
}

/** Groups in order of first appearance; a command without a group is in "other". */
export function groupCommands(list: readonly PaletteCommand[]): { group: string; commands: PaletteCommand[] }[] {
    const groups = new Map<string, PaletteCommand[]>();
    for (const command of list) {
        const group = command.group ?? "other";
        const members = groups.get(group) ?? [];
        members.push(command);
        groups.set(group, members);
    }
    return [...groups].map(([group, commands]) => ({ group, commands }));
}

/** "⌘" and a following "+" read "Ctrl+" outside macOS. */
export function shortcutHint(hint: string, platform: string): string {
    return platform === "macos" ? hint : hint.replace(/⌘\+?/g, "Ctrl+");
}

export const registry = new CommandRegistry();
