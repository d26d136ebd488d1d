import { AppWindow, Copy, FileText, Maximize, Minimize, PanelLeft, PanelRight, Plus, Settings, Shrink, SquareX, Blocks } from "lucide-react";

import type { QueryClient } from "@tanstack/react-query";

import { getCurrentWindow } from "@/bindings/shell";
import { copyTranscript, openSessionWithItems, type TranscriptKind } from "@/features/transcripts/copy-transcript";
import { t } from "@/i18n";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import type { PaletteCommand } from "./registry";

const ui = () => useUiStore.getState();

function failureText(error: unknown): string {
    if (error instanceof Error && error.message) return error.message;
    if (typeof error === "string" && error) return error;
    return "Unknown error";
}

/** A window operation that reports its failure as an error toast. */
function windowCommand(
    id: string,
    labelKey: string,
    descriptionKey: string,
    icon: PaletteCommand["icon"],
    shortcut: string | undefined,
    failureKey: string,
    operation: () => Promise<unknown>,
): PaletteCommand {
    return {
        id,
        labelKey,
        descriptionKey,
        icon,
        shortcut,
        execute: async (context) => {
            try {
                await operation();
            } catch (error) {
                context.showToast(t(failureKey, { message: failureText(error) }), "error");
            }
        },
    };
}

export const layoutCommands: PaletteCommand[] = [
    {
        id: "show-left-sidebar",
        labelKey: "commands.showLeftSidebar.label",
        descriptionKey: "commands.showLeftSidebar.description",
        icon: PanelLeft,
        group: "navigation",
        shortcut: "⌘1",
        isAvailable: () => !ui().leftSidebarVisible,
        execute: () => ui().setLeftSidebarVisible(true),
    },
    {
        id: "hide-left-sidebar",
        labelKey: "commands.hideLeftSidebar.label",
        descriptionKey: "commands.hideLeftSidebar.description",
        icon: PanelLeft,
        group: "navigation",
        shortcut: "⌘1",
        isAvailable: () => ui().leftSidebarVisible,
        execute: () => ui().setLeftSidebarVisible(false),
    },
    {
        id: "show-right-sidebar",
        labelKey: "commands.showRightSidebar.label",
        descriptionKey: "commands.showRightSidebar.description",
        icon: PanelRight,
        group: "navigation",
        shortcut: "⌘2",
        isAvailable: () => !ui().rightSidebarVisible,
        execute: () => ui().setRightSidebarVisible(true),
    },
    {
        id: "hide-right-sidebar",
        labelKey: "commands.hideRightSidebar.label",
        descriptionKey: "commands.hideRightSidebar.description",
        icon: PanelRight,
        group: "navigation",
        shortcut: "⌘2",
        isAvailable: () => ui().rightSidebarVisible,
        execute: () => ui().setRightSidebarVisible(false),
    },
    {
        id: "new-session",
        labelKey: "commands.newSession.label",
        descriptionKey: "commands.newSession.description",
        icon: Plus,
        group: "sessions",
        shortcut: "⌘N",
        execute: () => ui().setNewSessionOpen(true),
    },
    {
        id: "open-apps",
        labelKey: "commands.openApps.label",
        descriptionKey: "commands.openApps.description",
        icon: Blocks,
        group: "navigation",
        isAvailable: () => useWorkspaceStore.getState().view !== "apps",
        execute: () => useWorkspaceStore.getState().setView("apps"),
    },
    {
        id: "open-preferences",
        labelKey: "commands.openPreferences.label",
        descriptionKey: "commands.openPreferences.description",
        icon: Settings,
        group: "settings",
        shortcut: "⌘,",
        execute: (context) => context.openPreferences(),
    },
];

export const windowCommands: PaletteCommand[] = [
    windowCommand("window-close", "commands.windowClose.label", "commands.windowClose.description", SquareX, "⌘+W",
        "toast.error.windowCloseFailed", () => getCurrentWindow().close()),
    windowCommand("window-minimize", "commands.windowMinimize.label", "commands.windowMinimize.description", Minimize,
        "⌘+M", "toast.error.windowMinimizeFailed", () => getCurrentWindow().minimize()),
    windowCommand("window-toggle-maximize", "commands.windowToggleMaximize.label",
        "commands.windowToggleMaximize.description", AppWindow, undefined, "toast.error.windowMaximizeFailed",
        () => getCurrentWindow().toggleMaximize()),
    windowCommand("window-fullscreen", "commands.windowFullscreen.label", "commands.windowFullscreen.description",
        Maximize, "F11", "toast.error.fullscreenEnterFailed", () => getCurrentWindow().setFullscreen(true)),
    windowCommand("window-exit-fullscreen", "commands.windowExitFullscreen.label",
        "commands.windowExitFullscreen.description", Shrink, "Escape", "toast.error.fullscreenExitFailed",
        () => getCurrentWindow().setFullscreen(false)),
];

// The transcripts act on the open session whose cached timeline has items; the window's query cache is
// handed over when the commands are registered.
let transcriptCache: QueryClient | null = null;
export function setTranscriptCache(client: QueryClient): void {
    transcriptCache = client;
}

function transcriptCommand(id: string, labelKey: string, descriptionKey: string, icon: PaletteCommand["icon"], kind: TranscriptKind): PaletteCommand {
    return {
        id,
        labelKey,
        descriptionKey,
        icon,
        group: "sessions",
        isAvailable: () => transcriptCache !== null && openSessionWithItems(transcriptCache) !== null,
        execute: async () => {
            const open = transcriptCache && openSessionWithItems(transcriptCache);
            if (open) await copyTranscript(kind, open.session, open.timeline);
        },
    };
}

export const transcriptCommands: PaletteCommand[] = [
    transcriptCommand("copy-transcript", "commands.copyTranscript.label", "commands.copyTranscript.description", Copy, "clean"),
    transcriptCommand("copy-diagnostic-transcript", "commands.copyDiagnosticTranscript.label",
        "commands.copyDiagnosticTranscript.description", FileText, "diagnostic"),
];
