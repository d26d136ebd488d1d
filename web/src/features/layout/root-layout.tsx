import { Loader2, Settings } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { toast, Toaster } from "sonner";

import { Button } from "@/components/ui/button";
import { errorText, isUnreachable } from "@/features/api/errors";
import { WarningBanner } from "@/features/auth/banner";
import { ConnectionBanner } from "@/features/auth/connection-banner";
import { SignInScreen } from "@/features/auth/sign-in-screen";
import { useSessionExpiry, useSessionRestore } from "@/features/auth/use-session-restore";
import { CommandPalette, paletteContext } from "@/features/palette/command-palette";
import { registry } from "@/features/palette/registry";
import { useRunSubscription } from "@/features/runs/subscription";
import { NewSessionDialog } from "@/features/sessions/new-session-dialog";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { useTheme } from "@/features/theme/theme-provider";
import { useBillingFocusRefresh } from "@/features/billing/billing-queries";
import { RequiredUpdateDialog } from "@/features/updates/required-update-dialog";
import { useUpdateAutomation } from "@/features/updates/update-automation";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { ThreePanelLayout } from "./three-panel-layout";

// The bar drags the window; on Linux the system draws no controls here, so only the settings button ends it.
function TitleBar() {
    const { t } = useTranslation();
    const openPreferences = async () => {
        const result = await registry.run("open-preferences", paletteContext());
        if (!result.success) toast.error(result.error);
    };
    return (
        <header data-drag-region data-testid="title-bar" className="relative flex h-9 shrink-0 items-center justify-center border-b border-border bg-sidebar">
            <span className="text-sm font-medium text-muted-foreground">{t("titlebar.default")}</span>
            <Button
                size="icon"
                variant="ghost"
                className="absolute end-2"
                aria-label={t("titlebar.settings")}
                title={t("titlebar.settings")}
                onClick={() => void openPreferences()}
            >
                <Settings />
            </Button>
        </header>
    );
}

export function RootLayout() {
    const { t } = useTranslation();
    const { theme } = useTheme();
    const account = useWorkspaceStore((state) => state.account);
    const restore = useSessionRestore();
    useSessionExpiry();
    useRunSubscription();
    useUpdateAutomation();
    useBillingFocusRefresh();
    const signedIn = account !== null;

    // A user-timing mark when the frame first shows, for the load-time measurements in docs/web.md.
    useEffect(() => {
        if (signedIn && performance.getEntriesByName("quorvel-frame-shown").length === 0) performance.mark("quorvel-frame-shown");
    }, [signedIn]);

    let main;
    if (!signedIn && restore.state === "restoring") {
        main = (
            <div className="flex flex-1 items-center justify-center" data-testid="restoring">
                <Loader2 className="size-5 animate-spin text-muted-foreground" />
            </div>
        );
    } else if (signedIn) {
        main = <ThreePanelLayout />;
    } else {
        main = <SignInScreen />;
    }

    return (
        <div className="flex h-full flex-col bg-background text-foreground">
            {!signedIn && <TitleBar />}
            {!signedIn && restore.state === "failed" && (
                <WarningBanner
                    testId="restore-failed"
                    title={t(isUnreachable(restore.error) ? "qo.session.unreachable" : "qo.session.restoreFailed")}
                    detail={errorText(restore.error, t)}
                    onRetry={restore.retry}
                />
            )}
            {signedIn && <ConnectionBanner />}
            <main className="flex min-h-0 flex-1 flex-col">{main}</main>
            <CommandPalette />
            <SettingsDialog />
            <NewSessionDialog />
            <RequiredUpdateDialog />
            <Toaster position="bottom-right" theme={theme} customAriaLabel={t("toast.region")} />
        </div>
    );
}
