import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type PreferencesPane = "general" | "appearance" | "account" | "about";

type UiState = {
    leftSidebarVisible: boolean;
    rightSidebarVisible: boolean;
    commandPaletteOpen: boolean;
    preferencesOpen: boolean;
    preferencesPane: PreferencesPane;
    newSessionOpen: boolean;
    lastQuickPaneEntry: string | null;
    toggleLeftSidebar(): void;
    setLeftSidebarVisible(visible: boolean): void;
    toggleRightSidebar(): void;
    setRightSidebarVisible(visible: boolean): void;
    toggleCommandPalette(): void;
    setCommandPaletteOpen(open: boolean): void;
    togglePreferences(): void;
    setPreferencesOpen(open: boolean): void;
    setPreferencesPane(pane: PreferencesPane): void;
    openPreferences(pane: PreferencesPane): void;
    setNewSessionOpen(open: boolean): void;
    setLastQuickPaneEntry(text: string): void;
    setSquareCorners(square: boolean): void;
};

export const LAYOUT_STORAGE_KEY = "quorvel-layout";

export const useUiStore = create<UiState>()(
    persist(
        (set) => ({
            leftSidebarVisible: true,
            rightSidebarVisible: true,
            commandPaletteOpen: false,
            preferencesOpen: false,
            preferencesPane: "general",
            newSessionOpen: false,
            lastQuickPaneEntry: null,
            toggleLeftSidebar: () => set((state) => ({ leftSidebarVisible: !state.leftSidebarVisible })),
            setLeftSidebarVisible: (visible) => set({ leftSidebarVisible: visible }),
            toggleRightSidebar: () => set((state) => ({ rightSidebarVisible: !state.rightSidebarVisible })),
            setRightSidebarVisible: (visible) => set({ rightSidebarVisible: visible }),
            toggleCommandPalette: () => set((state) => ({ commandPaletteOpen: !state.commandPaletteOpen })),
            setCommandPaletteOpen: (open) => set({ commandPaletteOpen: open }),
            togglePreferences: () => set((state) => ({ preferencesOpen: !state.preferencesOpen })),
            setPreferencesOpen: (open) => set({ preferencesOpen: open }),
            setPreferencesPane: (pane) => set({ preferencesPane: pane }),
            openPreferences: (pane) => set({ preferencesPane: pane, preferencesOpen: true }),
            setNewSessionOpen: (open) => set({ newSessionOpen: open }),
            setLastQuickPaneEntry: (text) => set({ lastQuickPaneEntry: text }),
            // Only a class on the document element; nothing is stored.
            setSquareCorners: (square) => document.documentElement.classList.toggle("square-corners", square),
        }),
        {
            name: LAYOUT_STORAGE_KEY,
            version: 0,
            storage: createJSONStorage(() => localStorage),
            partialize: (state) => ({
                leftSidebarVisible: state.leftSidebarVisible,
                rightSidebarVisible: state.rightSidebarVisible,
            }),
        },
    ),
);
