import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { logger } from "@/bindings/logger";
import { decorationLayout, getCurrentWindow, isInShell } from "@/bindings/shell";
import { paletteContext } from "@/features/palette/context";
import { registry } from "@/features/palette/registry";
import { usePlatform } from "@/features/platform/platform";

export type WindowButton = "minimize" | "maximize" | "close";
export type ControlsLayout = { side: "start" | "end"; buttons: WindowButton[] };

const DEFAULT_LAYOUT = "menu:minimize,maximize,close";
const BUTTONS = new Set<string>(["minimize", "maximize", "close"]);

/**
 * Where the desktop puts a window's buttons: "gtk-decoration-layout" is "<left>:<right>", each a comma list in which
 * "menu", "icon", "appmenu" and unknown names are skipped. The controls go on the side that holds the close button
 * (else the side with more buttons), in that side's order; a layout without any button gives none.
 */
export function parseDecorationLayout(text: string | undefined): ControlsLayout {
    const [left = "", right = ""] = (text ?? DEFAULT_LAYOUT).split(":");
    const pick = (part: string) => part.split(",").map((name) => name.trim()).filter((name): name is WindowButton => BUTTONS.has(name));
    const start = pick(left);
    const end = pick(right);
    const startClose = start.includes("close");
    const startWins = startClose !== end.includes("close") ? startClose : start.length > end.length;
    return startWins ? { side: "start", buttons: start } : { side: "end", buttons: end };
}

// A press on a drag region moves the window once the pointer has moved past the drag threshold; a double press
// toggles maximise. Moving from the press itself would hand the window manager the second press of a double
// click, and the double click would do nothing. Presses on controls stay theirs.
const INTERACTIVE = "button, a, input, textarea, select, [role='button'], [data-no-drag]";
/** CSS pixels the pointer must move with the button held before the window moves (the desktop's usual). */
export const DRAG_THRESHOLD = 4;

type MovableWindow = { startDragging(): Promise<void>; toggleMaximize(): Promise<void> };

/** Listens for drag-region presses on `target`; answers the function that stops listening. */
export function listenToDragRegions(target: Document, window: () => MovableWindow): () => void {
    let pressed: { x: number; y: number } | null = null;
    const report = (done: Promise<void>) => done.catch((error: unknown) => logger.warn("Window move failed", { error: String(error) }));
    const onDown = (event: MouseEvent) => {
        pressed = null;
        if (event.button !== 0) return;
        const element = event.target instanceof Element ? event.target : null;
        if (!element?.closest("[data-drag-region]") || element.closest(INTERACTIVE)) return;
        event.preventDefault();
        // Every second press of a run is a double click: the engine counts on (3, 4) when the next double click
        // follows at the same spot, as a restore after a maximise does.
        if (event.detail >= 2 && event.detail % 2 === 0) report(window().toggleMaximize());
        else pressed = { x: event.clientX, y: event.clientY };
    };
    const onMove = (event: MouseEvent) => {
        if (pressed === null) return;
        if ((event.buttons & 1) === 0) {
            pressed = null;
            return;
        }
        if (Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) < DRAG_THRESHOLD) return;
        pressed = null;
        report(window().startDragging());
    };
    const onUp = () => {
        pressed = null;
    };
    target.addEventListener("mousedown", onDown);
    target.addEventListener("mousemove", onMove);
    target.addEventListener("mouseup", onUp);
    return () => {
        target.removeEventListener("mousedown", onDown);
        target.removeEventListener("mousemove", onMove);
        target.removeEventListener("mouseup", onUp);
    };
}

let dragUsers = 0;
let stopDragRegions: (() => void) | null = null;

/** Makes the page's drag regions move the window while a title bar is shown. */
function useDragRegions(enabled: boolean) {
    useEffect(() => {
        if (!enabled) return;
        if (dragUsers++ === 0) stopDragRegions = listenToDragRegions(document, getCurrentWindow);
        return () => {
            if (--dragUsers === 0) {
                stopDragRegions?.();
                stopDragRegions = null;
            }
        };
    }, [enabled]);
}

function useMaximized(enabled: boolean): boolean {
    const [maximized, setMaximized] = useState(false);
    useEffect(() => {
        if (!enabled) return;
        let live = true;
        const window = getCurrentWindow();
        void window.isMaximized().then((value) => live && setMaximized(value), () => {});
        const stop = window.onStateChanged((event) => live && setMaximized(event.payload.maximized));
        return () => {
            live = false;
            void stop.then((unlisten) => unlisten(), () => {});
        };
    }, [enabled]);
    return maximized;
}

const ICONS = { minimize: Minus, maximize: Square, restore: Copy, close: X } as const;
const TOOLTIPS = { minimize: "titlebar.minimize", maximize: "titlebar.maximize", restore: "titlebar.restore", close: "titlebar.close" } as const;
const LABELS = {
    minimize: "titlebar.minimizeWindow",
    maximize: "titlebar.maximizeWindow",
    restore: "titlebar.restoreWindow",
    close: "titlebar.closeWindow",
} as const;

// The palette's window commands show their own failure toast; a command missing from the registry shows its error.
async function runCommand(id: string): Promise<void> {
    const result = await registry.run(id, paletteContext());
    if (!result.success) toast.error(result.error);
}

/** Runs one window button: minimise and close through their palette commands, maximise directly with the command as fallback. */
export async function runWindowButton(button: WindowButton): Promise<void> {
    if (button === "minimize") return runCommand("window-minimize");
    if (button === "close") return runCommand("window-close");
    try {
        await getCurrentWindow().toggleMaximize();
    } catch (error) {
        logger.warn("Window maximise failed, trying the command", { error: String(error) });
        await runCommand("window-toggle-maximize");
    }
}

/**
 * The minimise, maximise/restore and close buttons of the frameless main window on Linux, placed as the desktop
 * places them. The window's drag regions also move it from here on. Nothing outside the shell or on other systems.
 */
export function WindowControls({ side }: { side: "start" | "end" }) {
    const { t } = useTranslation();
    const linux = usePlatform() === "linux" && isInShell();
    const layout = parseDecorationLayout(decorationLayout());
    useDragRegions(linux);
    const maximized = useMaximized(linux && layout.buttons.includes("maximize"));
    if (!linux || layout.side !== side || layout.buttons.length === 0) return null;

    return (
        <div className="flex shrink-0 items-center gap-0.5" data-testid="window-controls" data-side={side}>
            {layout.buttons.map((button) => {
                const kind = button === "maximize" && maximized ? "restore" : button;
                const label = t(LABELS[kind]);
                const tooltip = t(TOOLTIPS[kind]);
                const Icon = ICONS[kind];
                return (
                    <button
                        key={button}
                        type="button"
                        data-testid={`window-${button}`}
                        data-state={button === "maximize" ? (maximized ? "maximized" : "normal") : undefined}
                        aria-label={label}
                        title={tooltip}
                        onClick={() => void runWindowButton(button)}
                        className={
                            "inline-flex size-7 items-center justify-center rounded-md text-muted-foreground outline-none transition-colors " +
                            "hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring " +
                            (button === "close" ? "hover:bg-destructive hover:text-white" : "")
                        }
                    >
                        <Icon className={kind === "restore" ? "size-3.5 -scale-x-100" : "size-3.5"} />
                    </button>
                );
            })}
        </div>
    );
}
