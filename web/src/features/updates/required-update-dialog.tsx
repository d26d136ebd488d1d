// The dialog of an update the web service requires: it cannot be dismissed, and holds the interface while shown.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { useUiStore } from "@/stores/ui-store";
import { useUpdateStore } from "@/stores/update-store";

import type { UpdateView } from "./update-view";
import { failureKey, REASON_KEYS, useUpdateOperations } from "./use-update-operations";
import { useUpdateView } from "./use-update-view";

const ignore = (event: Event) => event.preventDefault();

/** Closes the other dialogs and locks the interface while shown; unlocks when it goes away. */
export function useUpdateLock(shown: boolean): void {
    useEffect(() => {
        if (!shown) return;
        const ui = useUiStore.getState();
        ui.setCommandPaletteOpen(false);
        ui.setPreferencesOpen(false);
        ui.setNewSessionOpen(false);
        useUpdateStore.getState().setLocked(true);
        return () => useUpdateStore.getState().setLocked(false);
    }, [shown]);
}

export function UpdateProgress({ view }: { view: Pick<UpdateView, "progress" | "percent"> }) {
    const { t } = useTranslation();
    const known = view.progress !== null;
    return (
        <div
            role="progressbar"
            aria-label={t("qo.updates.progress")}
            aria-valuemin={known ? 0 : undefined}
            aria-valuemax={known ? 100 : undefined}
            aria-valuenow={known ? Math.round((view.progress as number) * 100) : undefined}
            className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
        >
            {known ? (
                <div className="h-full bg-primary transition-[width]" style={{ width: view.percent }} />
            ) : (
                <div className="h-full w-1/3 animate-pulse rounded-full bg-primary" />
            )}
        </div>
    );
}

export function RequiredUpdateDialog() {
    const { t } = useTranslation();
    const view = useUpdateView();
    const phase = useUpdateStore((state) => state.phase);
    const operations = useUpdateOperations();
    useUpdateLock(view.dialog);

    const failed = phase.phase === "failed";
    let statusLine = t("qo.updates.preparing");
    if (phase.phase === "downloading") statusLine = t("qo.updates.downloading", { version: phase.version });
    else if (phase.phase === "ready" || phase.phase === "installing") statusLine = t("qo.updates.installing");
    const reasonText = t(REASON_KEYS[view.reason]);

    return (
        <Dialog open={view.dialog}>
            <DialogContent
                data-testid="required-update-dialog"
                showClose={false}
                onEscapeKeyDown={ignore}
                onPointerDownOutside={ignore}
                onInteractOutside={ignore}
            >
                <DialogHeader>
                    <DialogTitle>{t("qo.updates.required.title")}</DialogTitle>
                    <DialogDescription>{failed ? reasonText : `${reasonText} ${t("qo.updates.required.restarts")}`}</DialogDescription>
                </DialogHeader>
                {failed ? (
                    <>
                        <p role="alert" className="text-sm text-destructive">
                            {t(failureKey(phase))}
                        </p>
                        <div className="flex flex-wrap justify-end gap-2">
                            <Button variant="ghost" onClick={() => void operations.quit()}>
                                {t("qo.updates.quit")}
                            </Button>
                            <Button variant="outline" onClick={() => void operations.openWebsite()}>
                                {t("qo.updates.website")}
                            </Button>
                            <Button onClick={() => void operations.download()}>{t("qo.common.retry")}</Button>
                        </div>
                    </>
                ) : (
                    <div className="flex flex-col gap-2">
                        <div className="flex items-center justify-between text-sm">
                            <span role="status">{statusLine}</span>
                            <span className="tabular-nums text-muted-foreground">{view.percent}</span>
                        </div>
                        <UpdateProgress view={view} />
                    </div>
                )}
            </DialogContent>
        </Dialog>
    );
}
