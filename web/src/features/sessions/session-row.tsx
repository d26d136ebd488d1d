// One session in the sidebar: title, application dot, running spinner or age, and the in-place rename field. Its
// context menu is the list's (`session-sidebar.tsx`), which finds the row by its `data-session-id`.
import { Loader2 } from "lucide-react";
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import type { Session } from "@/features/api/schemas";
import { cn } from "@/lib/utils";

import { TITLE_MAX, useRenameEnd, type RenameEnd } from "./rename";
import { applicationColor, sessionTooltip } from "./session-list";

export type SessionRowProps = {
    session: Session;
    current: boolean;
    running: boolean;
    age: string;
    renaming: boolean;
    onOpen(): void;
    /** The row is being pressed (its button went down): what follows may be typed for the session it opens. */
    onPressStart?(): void;
    onStartRename(): void;
    onRenameEnd(end: RenameEnd): void;
    onDelete(): void;
};

function RenameField({ title, onEnd }: { title: string; onEnd(end: RenameEnd): void }) {
    const { t } = useTranslation();
    const input = useRef<HTMLInputElement>(null);
    const end = useRenameEnd(onEnd);
    useEffect(() => {
        input.current?.focus();
        input.current?.select();
    }, []);
    return (
        <input
            ref={input}
            data-testid="rename-field"
            aria-label={t("qo.sidebar.renameLabel")}
            maxLength={TITLE_MAX}
            defaultValue={title}
            className="h-8 w-full rounded-md border border-border-strong bg-surface px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-primary/50"
            onKeyDown={(event) => {
                if (event.nativeEvent.isComposing) return;
                if (event.key === "Enter") {
                    event.preventDefault();
                    end({ kind: "commit", text: event.currentTarget.value });
                } else if (event.key === "Escape") {
                    // Handled here, so no dialog or stop confirmation reacts to the same key.
                    event.preventDefault();
                    event.stopPropagation();
                    end({ kind: "cancel" });
                }
            }}
            onBlur={(event) => end({ kind: "commit", text: event.currentTarget.value })}
        />
    );
}

/** Shift+F10 or the menu key: the keyboard's way to a context menu. */
const isMenuKey = (event: React.KeyboardEvent) =>
    event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey);

/**
 * Opens the list's context menu for a row from the keyboard, at the row's start edge just below it. The key's
 * default is prevented and the menu opened here, because the event the engine makes for the key is not the same
 * in every web view (the desktop's opened nothing).
 */
function openMenuAt(row: HTMLElement) {
    const box = row.getBoundingClientRect();
    const rtl = getComputedStyle(row).direction === "rtl";
    const clientX = rtl ? box.right - 8 : box.left + 8;
    row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX, clientY: box.bottom }));
}

export function SessionRow(props: SessionRowProps) {
    const { t } = useTranslation();
    const { session, current, running, age, renaming } = props;
    const button = useRef<HTMLButtonElement>(null);
    const wasRenaming = useRef(false);

    // When the rename field goes away, the row takes the focus back, unless a click put it elsewhere.
    useEffect(() => {
        const focusLost = document.activeElement === null || document.activeElement === document.body;
        if (wasRenaming.current && !renaming && focusLost) button.current?.focus();
        wasRenaming.current = renaming;
    }, [renaming]);

    if (renaming) {
        return (
            <li className="px-1 py-0.5">
                <RenameField title={session.title} onEnd={props.onRenameEnd} />
            </li>
        );
    }

    return (
        <li>
            <button
                ref={button}
                type="button"
                data-testid="session-row"
                data-session-id={session.id}
                aria-current={current ? "page" : undefined}
                title={sessionTooltip(session)}
                className={cn(
                    "flex h-8 w-full items-center gap-2 rounded-md px-2 text-start text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-primary/50",
                    current && "bg-accent font-medium",
                )}
                onClick={props.onOpen}
                onPointerDown={(event) => event.button === 0 && props.onPressStart?.()}
                aria-keyshortcuts="F2 Delete"
                onKeyDown={(event) => {
                    if (isMenuKey(event)) {
                        event.preventDefault();
                        openMenuAt(event.currentTarget);
                    } else if (event.key === "F2") {
                        event.preventDefault();
                        props.onStartRename();
                    } else if (event.key === "Delete" || event.key === "Backspace") {
                        event.preventDefault();
                        props.onDelete();
                    }
                }}
            >
                {session.application && (
                    <span
                        aria-hidden
                        data-testid="app-dot"
                        className="size-2 shrink-0 rounded-full"
                        style={{ backgroundColor: applicationColor(session.application) }}
                    />
                )}
                <span dir="auto" className="min-w-0 flex-1 truncate rtl:text-right">
                    {session.title}
                </span>
                {running ? (
                    <Loader2
                        role="status"
                        aria-label={t("qo.session.working")}
                        data-testid="session-running"
                        className="size-3.5 shrink-0 animate-spin text-muted-foreground"
                    />
                ) : (
                    <span data-testid="session-age" className="shrink-0 text-2xs tabular-nums text-faint">
                        {age}
                    </span>
                )}
            </button>
        </li>
    );
}
