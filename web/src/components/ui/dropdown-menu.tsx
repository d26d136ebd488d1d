import { Check } from "lucide-react";
import { DropdownMenu as MenuPrimitive } from "radix-ui";
import type * as React from "react";
import { useState } from "react";

import { noteOpener } from "@/lib/focus-return";
import { useInertBehind } from "@/lib/inert-behind";
import { cn } from "@/lib/utils";

function DropdownMenu({ onOpenChange, ...props }: React.ComponentProps<typeof MenuPrimitive.Root>) {
    const [openHere, setOpenHere] = useState(props.defaultOpen ?? false);
    useInertBehind((props.open ?? openHere) && props.modal !== false);
    return (
        <MenuPrimitive.Root
            data-slot="dropdown-menu"
            {...props}
            onOpenChange={(open) => {
                setOpenHere(open);
                onOpenChange?.(open);
            }}
        />
    );
}

// A dialog opened from the menu gives the focus back to the menu's trigger when it closes.
function DropdownMenuTrigger({ onPointerDown, onKeyDown, ...props }: React.ComponentProps<typeof MenuPrimitive.Trigger>) {
    return (
        <MenuPrimitive.Trigger
            data-slot="dropdown-menu-trigger"
            {...props}
            onPointerDown={(event) => {
                noteOpener(event.currentTarget);
                onPointerDown?.(event);
            }}
            onKeyDown={(event) => {
                noteOpener(event.currentTarget);
                onKeyDown?.(event);
            }}
        />
    );
}

function DropdownMenuContent({ className, sideOffset = 6, ...props }: React.ComponentProps<typeof MenuPrimitive.Content>) {
    return (
        <MenuPrimitive.Portal>
            <MenuPrimitive.Content
                data-slot="dropdown-menu-content"
                sideOffset={sideOffset}
                className={cn(
                    "z-50 min-w-56 overflow-hidden rounded-lg border border-border-strong bg-popover p-1 text-sm text-foreground shadow-overlay",
                    className,
                )}
                {...props}
            />
        </MenuPrimitive.Portal>
    );
}

function DropdownMenuItem({ className, ...props }: React.ComponentProps<typeof MenuPrimitive.Item>) {
    return (
        <MenuPrimitive.Item
            data-slot="dropdown-menu-item"
            className={cn(
                "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[disabled]:pointer-events-none data-[highlighted]:bg-accent data-[highlighted]:focus-ring-inset data-[disabled]:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground",
                className,
            )}
            {...props}
        />
    );
}

function DropdownMenuRadioGroup(props: React.ComponentProps<typeof MenuPrimitive.RadioGroup>) {
    return <MenuPrimitive.RadioGroup data-slot="dropdown-menu-radio-group" {...props} />;
}

/** A choice of a radio group: a check mark at the start of the chosen one. */
function DropdownMenuRadioItem({ className, children, ...props }: React.ComponentProps<typeof MenuPrimitive.RadioItem>) {
    return (
        <MenuPrimitive.RadioItem
            data-slot="dropdown-menu-radio-item"
            className={cn(
                "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[disabled]:pointer-events-none data-[highlighted]:bg-accent data-[highlighted]:focus-ring-inset data-[disabled]:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0",
                className,
            )}
            {...props}
        >
            <span className="flex size-4 shrink-0 items-center justify-center">
                <MenuPrimitive.ItemIndicator>
                    <Check />
                </MenuPrimitive.ItemIndicator>
            </span>
            {children}
        </MenuPrimitive.RadioItem>
    );
}

function DropdownMenuLabel({ className, ...props }: React.ComponentProps<typeof MenuPrimitive.Label>) {
    return <MenuPrimitive.Label data-slot="dropdown-menu-label" className={cn("truncate px-2 py-1.5 text-muted-foreground", className)} {...props} />;
}

function DropdownMenuSeparator({ className, ...props }: React.ComponentProps<typeof MenuPrimitive.Separator>) {
    return <MenuPrimitive.Separator data-slot="dropdown-menu-separator" className={cn("-mx-1 my-1 h-px bg-border", className)} {...props} />;
}

// A shortcut reads left to right in a right-to-left page too ("Ctrl+,", not ",+Ctrl"), as the palette shows it.
function DropdownMenuShortcut({ className, ...props }: React.ComponentProps<"span">) {
    return <span data-slot="dropdown-menu-shortcut" dir="ltr" className={cn("ms-auto text-xs text-faint", className)} {...props} />;
}

export {
    DropdownMenu,
    DropdownMenuContent,
    DropdownMenuItem,
    DropdownMenuLabel,
    DropdownMenuRadioGroup,
    DropdownMenuRadioItem,
    DropdownMenuSeparator,
    DropdownMenuShortcut,
    DropdownMenuTrigger,
};
