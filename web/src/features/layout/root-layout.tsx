import { Loader2, Settings } from "lucide-react";
import { useEffect, type ComponentType } from "react";
import { useTranslation } from "react-i18next";
import { toast, Toaster } from "sonner";

import { LiveRegion } from "@/components/live-region";
import { Button } from "@/components/ui/button";
import { errorText, isUnreachable } from "@/features/api/errors";
import { WarningBanner } from "@/features/auth/banner";
import { SignInScreen } from "@/features/auth/sign-in-screen";
import { useSessionExpiry, useSessionRestore } from "@/features/auth/use-session-restore";
import { paletteContext } from "@/features/palette/context";
import { registry } from "@/features/palette/registry";
import { useAppsStore } from "@/features/apps/apps-store";
import { useHelperStatusListener } from "@/features/computer/helper-status";
import { useRunNotifier } from "@/features/notifications/use-run-notifier";
import { useRunSubscription } from "@/features/runs/subscription";
import { usePainted } from "@/features/startup/after-paint";
import { CommandPalette, NewSessionDialog, OnceOpened, RequiredUpdateDialog, SettingsDialog } from "@/features/startup/lazy-parts";
import { rememberScreen, useSignedInParts } from "@/features/startup/signed-in";
import { useTheme } from "@/features/theme/theme-provider";
import { useBillingFocusRefresh } from "@/features/billing/billing-queries";
import { useUpdateAutomation } from "@/features/updates/update-automation";
import { directionOf } from "@/i18n/languages";
import { MAIN_REGION_ID } from "@/lib/focus-return";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { WindowControls } from "./window-controls";

// The bar drags the window; on Linux it also carries the window controls, where the desktop puts them.
function TitleBar() {
    const { t } = useTranslation();
    const openPreferences = async () => {
        const result = await registry.run("open-preferences", paletteContext());
        if (!result.success) toast.error(result.error);
    };
    return (
        <header data-drag-region data-testid="title-bar" className="relative flex h-9 shrink-0 items-center border-b border-border bg-sidebar px-1.5">
            <span className="absolute inset-x-0 text-center text-sm font-medium text-muted-foreground">{t("titlebar.default")}</span>
            <WindowControls side="start" />
            <div className="relative ms-auto flex items-center gap-1">
                <Button
                    size="icon"
                    variant="ghost"
                    aria-label={t("titlebar.settings")}
                    title={t("titlebar.settings")}
                    onClick={() => void openPreferences()}
                >
                    <Settings />
                </Button>
                <WindowControls side="end" />
            </div>
        </header>
    );
}

// What watches the window in the background and draws nothing: over the page's copy of the layout it starts only once the
// live layout is painted (after-paint.ts).
function BackgroundWatchers({ SignedInWatchers }: { SignedInWatchers: ComponentType | null }) {
    useUpdateAutomation();
    useBillingFocusRefresh();
    return SignedInWatchers && <SignedInWatchers />;
}

export function RootLayout() {
    const { t, i18n } = useTranslation();
    const direction = directionOf(i18n.language);
    const { theme } = useTheme();
    const account = useWorkspaceStore((state) => state.account);
    const restore = useSessionRestore();
    useSessionExpiry();
    useRunSubscription(useRunNotifier());
    useHelperStatusListener();
    const signedIn = account !== null;
    const parts = useSignedInParts(signedIn);
    const setupOpen = useAppsStore((state) => state.setupOpen);
    const preferencesOpen = useUiStore((state) => state.preferencesOpen);
    const newSessionOpen = useUiStore((state) => state.newSessionOpen);
    const paletteOpen = useUiStore((state) => state.commandPaletteOpen);
    const painted = usePainted();

    // A user-timing mark when the frame first shows, for the load-time measurements in docs/web.md.
    const frameShown = signedIn && parts !== null;
    // The screen shown, noted whenever it changes (a sign-in or a sign-out included), so the next start asks for
    // what it will draw as its page begins.
    const shown = frameShown ? "layout" : !signedIn && restore.state !== "restoring" ? "sign-in" : null;
    useEffect(() => {
        if (shown) rememberScreen(shown);
    }, [shown]);
    useEffect(() => {
        if (frameShown && performance.getEntriesByName("quorvel-frame-shown").length === 0) performance.mark("quorvel-frame-shown");
    }, [frameShown]);

    let main;
    if ((!signedIn && restore.state === "restoring") || (signedIn && !parts)) {
        main = (
            <div className="flex flex-1 items-center justify-center" data-testid="restoring">
                <Loader2 className="size-5 animate-spin text-muted-foreground" />
            </div>
        );
    } else if (parts && signedIn && setupOpen) {
        main = <parts.SetupScreen />;
    } else if (parts && signedIn) {
        main = <parts.ThreePanelLayout />;
    } else {
        main = <SignInScreen />;
    }

    return (
        <div className="flex h-full flex-col bg-background text-foreground">
            {/* The frameless window needs its bar to be moved or closed whenever no panel header stands in for it. */}
            {(!signedIn || setupOpen || !parts) && <TitleBar />}
            {!signedIn && restore.state === "failed" && (
                <WarningBanner
                    testId="restore-failed"
                    title={t(isUnreachable(restore.error) ? "qo.session.unreachable" : "qo.session.restoreFailed")}
                    detail={errorText(restore.error, t)}
                    onRetry={restore.retry}
                />
            )}
            {painted && <BackgroundWatchers SignedInWatchers={signedIn && parts ? parts.SignedInWatchers : null} />}
            {/* Focusable by script only: where the focus goes when what held it is gone (after signing in, say). */}
            <main id={MAIN_REGION_ID} tabIndex={-1} className="flex min-h-0 flex-1 flex-col outline-none">
                {main}
                {/* Inside the main region, which the engine shows to the accessibility bus with the screen. */}
                <LiveRegion />
            </main>
            {signedIn && parts && <parts.ConnectionBanner />}
            {/* Mounted from its first opening on: the start renders no hidden palette. */}
            <OnceOpened open={paletteOpen}>
                <CommandPalette />
            </OnceOpened>
            <OnceOpened open={preferencesOpen}>
                <SettingsDialog />
            </OnceOpened>
            <OnceOpened open={newSessionOpen}>
                <NewSessionDialog />
            </OnceOpened>
            <RequiredUpdateDialog />
            {/* The end corner, away from the session list and its account menu in either direction. */}
            <Toaster position={direction === "rtl" ? "bottom-left" : "bottom-right"} dir={direction} theme={theme} customAriaLabel={t("toast.region")} />
        </div>
    );
}
