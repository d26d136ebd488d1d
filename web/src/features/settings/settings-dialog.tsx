// The settings dialog: the panes' navigation on one side, the chosen pane on the other.
import { Info, Palette, Settings2, UserRound } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";

import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { cn } from "@/lib/utils";
import { type PreferencesPane, useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { AboutPane } from "./about-pane";
import { AccountPane } from "./account-pane";
import { AppearancePane } from "./appearance-pane";
import { GeneralPane } from "./general-pane";

const PANES: { id: PreferencesPane; icon: typeof Info }[] = [
    { id: "general", icon: Settings2 },
    { id: "appearance", icon: Palette },
    { id: "account", icon: UserRound },
    { id: "about", icon: Info },
];

/** The panes shown: "account" only while someone is signed in. */
export function visiblePanes(signedIn: boolean): PreferencesPane[] {
    return PANES.map((p) => p.id).filter((id) => id !== "account" || signedIn);
}

export function currentPane(stored: PreferencesPane, signedIn: boolean): PreferencesPane {
    return visiblePanes(signedIn).includes(stored) ? stored : "general";
}

export function SettingsDialog() {
    const { t } = useTranslation();
    const open = useUiStore((state) => state.preferencesOpen);
    const stored = useUiStore((state) => state.preferencesPane);
    const setOpen = useUiStore((state) => state.setPreferencesOpen);
    const setPane = useUiStore((state) => state.setPreferencesPane);
    const signedIn = useWorkspaceStore((state) => state.account !== null);
    const pane = currentPane(stored, signedIn);
    const nav = useRef<HTMLElement>(null);
    const shown = PANES.filter((p) => visiblePanes(signedIn).includes(p.id));

    return (
        <Dialog open={open} onOpenChange={setOpen}>
            <DialogContent
                data-testid="preferences-dialog"
                data-pane={pane}
                className="flex h-[min(540px,85vh)] max-w-[760px] gap-0 overflow-hidden p-0"
                onOpenAutoFocus={(event) => {
                    // The focus starts on the current pane's button, not on the pane's first control.
                    event.preventDefault();
                    nav.current?.querySelector<HTMLButtonElement>("[aria-current=page]")?.focus();
                }}
            >
                <nav ref={nav} aria-label={t("preferences.title")} className="flex w-[13rem] shrink-0 flex-col gap-0.5 border-e border-border bg-sidebar p-2">
                    <DialogTitle className="px-2 pb-2 pt-1 text-base">{t("preferences.title")}</DialogTitle>
                    {shown.map(({ id, icon: Icon }) => (
                        <button
                            key={id}
                            type="button"
                            data-testid={`pane-button-${id}`}
                            aria-current={id === pane ? "page" : undefined}
                            onClick={() => setPane(id)}
                            className={cn(
                                "flex h-8 items-center gap-2 rounded-md px-2 text-start text-sm",
                                id === pane ? "bg-selected font-medium text-foreground" : "text-muted-foreground hover:bg-accent",
                            )}
                        >
                            <Icon className="size-4 shrink-0" />
                            {t(`preferences.${id}`)}
                        </button>
                    ))}
                </nav>
                <div className="min-w-0 flex-1 overflow-y-auto p-5">
                    <DialogDescription className="sr-only">{t("preferences.description")}</DialogDescription>
                    {pane === "general" && <GeneralPane />}
                    {pane === "appearance" && <AppearancePane />}
                    {pane === "account" && <AccountPane />}
                    {pane === "about" && <AboutPane />}
                </div>
            </DialogContent>
        </Dialog>
    );
}
