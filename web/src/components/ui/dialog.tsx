import { XIcon } from "lucide-react";
import { Dialog as DialogPrimitive } from "radix-ui";
import type * as React from "react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { type FocusOrigin, openerOfOverlay, returnFocus } from "@/lib/focus-return";
import { cn } from "@/lib/utils";

function Dialog(props: React.ComponentProps<typeof DialogPrimitive.Root>) {
    return <DialogPrimitive.Root data-slot="dialog" {...props} />;
}

function DialogPortal(props: React.ComponentProps<typeof DialogPrimitive.Portal>) {
    return <DialogPrimitive.Portal data-slot="dialog-portal" {...props} />;
}

function DialogOverlay({ className, ...props }: React.ComponentProps<typeof DialogPrimitive.Overlay>) {
    return (
        <DialogPrimitive.Overlay
            data-slot="dialog-overlay"
            className={cn("fixed inset-0 z-50 bg-black/40", className)}
            {...props}
        />
    );
}

/**
 * Notes what has the focus as an overlay's content is first drawn: before any effect, since a field of the dialog
 * that focuses itself takes the focus as the content is put in the page.
 */
function NoteOpener({ into }: { into: React.RefObject<FocusOrigin | null> }) {
    useState(() => {
        into.current = openerOfOverlay();
        return null;
    });
    return null;
}

function DialogContent({
    className,
    children,
    showClose = true,
    onCloseAutoFocus,
    ...props
}: React.ComponentProps<typeof DialogPrimitive.Content> & { showClose?: boolean }) {
    const { t } = useTranslation();
    // Most dialogs open from the store (a shortcut, a menu, the palette), not from a trigger of their own, so
    // the focus would fall to the page when they close; it goes back to what had it when they opened.
    const opener = useRef<FocusOrigin | null>(null);
    return (
        <DialogPortal>
            <DialogOverlay />
            <DialogPrimitive.Content
                data-slot="dialog-content"
                className={cn(
                    "fixed start-1/2 top-1/2 z-50 grid w-full max-w-lg -translate-y-1/2 gap-4 rounded-xl border border-border-strong bg-popover p-5 shadow-overlay ltr:-translate-x-1/2 rtl:translate-x-1/2",
                    className,
                )}
                {...props}
                onCloseAutoFocus={(event) => {
                    onCloseAutoFocus?.(event);
                    if (event.defaultPrevented || !opener.current) return;
                    event.preventDefault();
                    returnFocus(opener.current);
                }}
            >
                <NoteOpener into={opener} />
                {children}
                {showClose && (
                    <DialogPrimitive.Close aria-label={t("common.close")} className="absolute end-3 top-3 rounded-md p-1 text-muted-foreground hover:bg-accent">
                        <XIcon className="size-4" />
                    </DialogPrimitive.Close>
                )}
            </DialogPrimitive.Content>
        </DialogPortal>
    );
}

function DialogHeader({ className, ...props }: React.ComponentProps<"div">) {
    return <div data-slot="dialog-header" className={cn("flex flex-col gap-1.5 text-start", className)} {...props} />;
}

function DialogTitle({ className, ...props }: React.ComponentProps<typeof DialogPrimitive.Title>) {
    return <DialogPrimitive.Title data-slot="dialog-title" className={cn("text-lg font-semibold", className)} {...props} />;
}

function DialogDescription({ className, ...props }: React.ComponentProps<typeof DialogPrimitive.Description>) {
    return (
        <DialogPrimitive.Description
            data-slot="dialog-description"
            className={cn("text-sm text-muted-foreground", className)}
            {...props}
        />
    );
}

export { Dialog, DialogContent, NoteOpener, DialogDescription, DialogHeader, DialogOverlay, DialogPortal, DialogTitle };
