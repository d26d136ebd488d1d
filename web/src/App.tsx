import { useQueryClient } from "@tanstack/react-query";
import { Direction } from "radix-ui";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { CrashBoundary } from "@/features/crash/crash-boundary";
import { RootLayout } from "@/features/layout/root-layout";
import { afterPaint } from "@/features/startup/after-paint";
import { startOnce } from "@/features/startup/start";
import { ThemeProvider } from "@/features/theme/theme-provider";
import { useCornerWatcher } from "@/hooks/use-corner-watcher";
import { useKeyboardShortcuts } from "@/hooks/use-keyboard-shortcuts";
import { useQuickPaneListener } from "@/hooks/use-quick-pane-listener";
import { directionOf } from "@/i18n/languages";

function Frame() {
    const { i18n } = useTranslation();
    useKeyboardShortcuts();
    useQuickPaneListener();
    return (
        <Direction.Provider dir={directionOf(i18n.language)}>
            <ThemeProvider>
                <RootLayout />
            </ThemeProvider>
        </Direction.Provider>
    );
}

export function App() {
    const client = useQueryClient();
    useCornerWatcher();
    // Its menu, commands and clean-up wait for the live layout's paint over the page's copy (after-paint.ts).
    useEffect(() => afterPaint(() => startOnce(client)), [client]);
    return (
        <CrashBoundary>
            <Frame />
        </CrashBoundary>
    );
}
