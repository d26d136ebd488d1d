// The update control at the foot of the session sidebar: restart into a downloaded update, or recover from a failure.
import { Loader2, RefreshCw, RotateCw, TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { useUpdateStore } from "@/stores/update-store";

import { failureKey, useUpdateOperations } from "./use-update-operations";
import { useUpdateView } from "./use-update-view";

export function SidebarUpdateControl() {
    const { t } = useTranslation();
    const view = useUpdateView();
    const phase = useUpdateStore((state) => state.phase);
    const setAfterRun = useUpdateStore((state) => state.setAfterRun);
    const operations = useUpdateOperations();

    if (view.control === "installing") {
        return (
            <Button data-testid="update-control" variant="outline" size="sm" className="w-full" disabled>
                <Loader2 className="animate-spin" />
                {t("qo.updates.restarting")}
            </Button>
        );
    }

    if (view.control === "failed") {
        return (
            <div data-testid="update-control" className="flex w-full items-center gap-1">
                <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                        <Button variant="outline" size="sm" className="min-w-0 flex-1 text-destructive">
                            <TriangleAlert />
                            {t("qo.updates.failed")}
                        </Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="start" className="max-w-72">
                        <DropdownMenuLabel className="whitespace-normal font-normal">{t(failureKey(phase))}</DropdownMenuLabel>
                        <DropdownMenuItem onSelect={() => void operations.download()}>{t("qo.common.retry")}</DropdownMenuItem>
                        <DropdownMenuItem onSelect={() => void operations.openWebsite()}>{t("qo.updates.website")}</DropdownMenuItem>
                    </DropdownMenuContent>
                </DropdownMenu>
                <Button
                    variant="ghost"
                    size="icon"
                    aria-label={t("qo.common.retry")}
                    title={t("qo.common.retry")}
                    onClick={() => void operations.download()}
                >
                    <RotateCw />
                </Button>
            </div>
        );
    }

    if (view.control !== "ready") return null;

    const label = (
        <>
            <RefreshCw />
            <span className="truncate">{t(view.afterRun ? "qo.updates.scheduled" : "qo.updates.restart")}</span>
            {view.version !== null && <span className="ms-auto text-xs text-muted-foreground">{view.version}</span>}
        </>
    );
    // Without a run the button installs at once; during a run the artist chooses now or after the run.
    if (!view.runActive) {
        return (
            <Button data-testid="update-control" variant="outline" size="sm" className="w-full" onClick={() => void operations.install()}>
                {label}
            </Button>
        );
    }
    return (
        <DropdownMenu>
            <DropdownMenuTrigger asChild>
                <Button data-testid="update-control" variant="outline" size="sm" className="w-full">
                    {label}
                </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="start">
                {view.afterRun ? (
                    <DropdownMenuItem onSelect={() => setAfterRun(false)}>{t("qo.updates.notAfterRun")}</DropdownMenuItem>
                ) : (
                    <DropdownMenuItem onSelect={() => setAfterRun(true)}>{t("qo.updates.afterRun")}</DropdownMenuItem>
                )}
                <DropdownMenuItem onSelect={() => void operations.install()}>{t("qo.updates.restartNow")}</DropdownMenuItem>
            </DropdownMenuContent>
        </DropdownMenu>
    );
}
