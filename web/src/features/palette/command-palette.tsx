import { Command } from "cmdk";
import { Dialog as DialogPrimitive } from "radix-ui";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { logger } from "@/bindings/logger";
import { NoteOpener } from "@/components/ui/dialog";
import { isInterfaceLocked } from "@/features/lock/lock-store";
import { usePlatform } from "@/features/platform/platform";
import { type FocusOrigin, returnFocus } from "@/lib/focus-return";
import { useUiStore } from "@/stores/ui-store";

import { paletteContext } from "./context";
import { groupCommands, registry, shortcutHint } from "./registry";

function groupTitle(t: (key: string, options?: Record<string, unknown>) => string, group: string): string {
    return t(`commands.group.${group}`, { defaultValue: group.charAt(0).toUpperCase() + group.slice(1) });
}

export function CommandPalette() {
    const { t } = useTranslation();
    const open = useUiStore((state) => state.commandPaletteOpen);
    const setOpen = useUiStore((state) => state.setCommandPaletteOpen);
    const platform = usePlatform();
    const [search, setSearch] = useState("");
    const context = paletteContext();
    const groups = groupCommands(registry.available(context, search, (key) => t(key)));
    // The focus goes back to what had it before the palette opened, unless the command chosen opened a dialog.
    const opener = useRef<FocusOrigin | null>(null);

    const close = () => {
        setOpen(false);
        setSearch("");
    };
    const choose = async (id: string) => {
        close();
        const result = await registry.run(id, context);
        if (!result.success) {
            logger.error("Command failed", { id, error: result.error });
            toast.error(result.error);
        }
    };

    return (
        <DialogPrimitive.Root open={open} onOpenChange={(next) => (next && !isInterfaceLocked() ? setOpen(true) : close())}>
            <DialogPrimitive.Portal>
                <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/30" />
                <DialogPrimitive.Content
                    data-testid="command-palette"
                    onCloseAutoFocus={(event) => {
                        event.preventDefault();
                        if (opener.current) returnFocus(opener.current);
                    }}
                    className="fixed start-1/2 top-[18%] z-50 w-full max-w-xl overflow-hidden rounded-xl border border-border-strong bg-popover shadow-overlay ltr:-translate-x-1/2 rtl:translate-x-1/2"
                >
                    <NoteOpener into={opener} />
                    <DialogPrimitive.Title className="sr-only">{t("commandPalette.title")}</DialogPrimitive.Title>
                    {/* The registry already filters by the translated label; cmdk's own matching would compare
                        the search with the English id and hide every row in French or Arabic. The label names
                        the search field (cmdk names it by an empty element otherwise). */}
                    <Command shouldFilter={false} loop label={t("commandPalette.title")} className="flex flex-col">
                        <Command.Input
                            value={search}
                            onValueChange={setSearch}
                            placeholder={t("commandPalette.placeholder")}
                            className="h-11 w-full rounded-t-xl border-b border-border bg-transparent px-4 text-base outline-none placeholder:text-faint focus-visible:focus-ring-inset"
                        />
                        <Command.List label={t("commandPalette.results")} className="max-h-80 overflow-y-auto p-1.5">
                            <Command.Empty className="px-3 py-6 text-center text-muted-foreground">
                                {t("commandPalette.noResults")}
                            </Command.Empty>
                            {groups.map(({ group, commands }) => (
                                <Command.Group
                                    key={group}
                                    heading={groupTitle(t, group)}
                                    className="[&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground [&_[cmdk-group-heading]]:px-2.5 [&_[cmdk-group-heading]]:py-1.5"
                                >
                                    {commands.map((command) => {
                                        const Icon = command.icon;
                                        return (
                                            <Command.Item
                                                key={command.id}
                                                value={command.id}
                                                onSelect={() => void choose(command.id)}
                                                data-testid={`palette-item-${command.id}`}
                                                className="flex items-center gap-3 rounded-md px-2.5 py-2 data-[selected=true]:bg-selected data-[selected=true]:focus-ring-inset"
                                            >
                                                {Icon && <Icon className="size-4 shrink-0 text-muted-foreground" />}
                                                <div className="flex min-w-0 flex-1 flex-col text-start">
                                                    <span className="truncate">{t(command.labelKey)}</span>
                                                    <span className="truncate text-xs text-muted-foreground">
                                                        {t(command.descriptionKey)}
                                                    </span>
                                                </div>
                                                {command.shortcut && (
                                                    <kbd className="font-mono text-2xs text-faint" dir="ltr">
                                                        {shortcutHint(command.shortcut, platform).replace("Escape", t("commandPalette.key.escape"))}
                                                    </kbd>
                                                )}
                                            </Command.Item>
                                        );
                                    })}
                                </Command.Group>
                            ))}
                        </Command.List>
                    </Command>
                </DialogPrimitive.Content>
            </DialogPrimitive.Portal>
        </DialogPrimitive.Root>
    );
}
