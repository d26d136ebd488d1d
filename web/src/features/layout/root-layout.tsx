import { Loader2 } from "lucide-react";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { Toaster } from "sonner";

import { Button } from "@/components/ui/button";
import { useSessionRestore } from "@/features/auth/use-session-restore";
import { CommandPalette } from "@/features/palette/command-palette";
import { useTheme } from "@/features/theme/theme-provider";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { NewSessionDialog, PreferencesDialog, SignInPlaceholder } from "./placeholders";
import { ThreePanelLayout } from "./three-panel-layout";

function TitleBar() {
    const { t } = useTranslation();
    return (
        <header data-drag-region className="flex h-10 shrink-0 items-center justify-center border-b border-border bg-sidebar">
            <span className="text-sm font-medium text-muted-foreground">{t("titlebar.default")}</span>
        </header>
    );
}

export function RootLayout() {
    const { t } = useTranslation();
    const { theme } = useTheme();
    const account = useWorkspaceStore((state) => state.account);
    const restore = useSessionRestore();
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
        main = <SignInPlaceholder />;
    }

    return (
        <div className="flex h-full flex-col bg-background text-foreground">
            {!signedIn && <TitleBar />}
            {!signedIn && restore.state === "failed" && (
                <div role="status" className="flex items-center justify-center gap-3 border-b border-border bg-muted px-4 py-2">
                    <Button size="sm" variant="outline" onClick={restore.retry}>
                        {t("qo.common.retry")}
                    </Button>
                </div>
            )}
            <main className="flex min-h-0 flex-1 flex-col">{main}</main>
            <CommandPalette />
            <PreferencesDialog />
            <NewSessionDialog />
            <Toaster position="bottom-right" theme={theme} />
        </div>
    );
}
