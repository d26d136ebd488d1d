import { useQueryClient } from "@tanstack/react-query";
import { ExternalLink, Loader2 } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "sonner";

import { commands, type LegalDocument } from "@/bindings/commands";
import { Button } from "@/components/ui/button";
import { relativeTime } from "@/features/sessions/session-list";
import { checkNow, useUpdateInfo, useUpdateStatus } from "@/features/updates/update-queries";
import { useUpdateOperations, failureKey } from "@/features/updates/use-update-operations";
import { useUpdateView } from "@/features/updates/use-update-view";
import { useUpdateStore } from "@/stores/update-store";

import { aboutUpdateRow } from "./about-update-row";
import { SettingRow, SettingSection } from "./setting-row";

/** Re-renders every 30 seconds, so the "checked … ago" text stays true while the pane is open. */
function useTick(ms: number): number {
    const [now, setNow] = useState(() => Date.now());
    useEffect(() => {
        const timer = window.setInterval(() => setNow(Date.now()), ms);
        return () => window.clearInterval(timer);
    }, [ms]);
    return now;
}

function UpdateRow() {
    const { t, i18n } = useTranslation();
    const queryClient = useQueryClient();
    const view = useUpdateView();
    const status = useUpdateStatus(true);
    const phase = useUpdateStore((state) => state.phase);
    const lastCheckAt = useUpdateStore((state) => state.lastCheckAt);
    const operations = useUpdateOperations();
    const now = useTick(30_000);
    const lastSuccess = status.dataUpdatedAt || (lastCheckAt > 0 && !status.isError ? lastCheckAt : 0);
    const row = aboutUpdateRow({
        phase,
        status: status.data ?? undefined,
        statusFetching: status.isFetching,
        statusFailed: status.isError,
        required: view.required,
        percent: view.percent,
        version: view.version,
        checkedWhen: lastSuccess > 0 ? relativeTime(new Date(lastSuccess).toISOString(), now, i18n.language) : null,
        failureKey: failureKey(phase),
    });
    const detail = row.detail === null ? null : "raw" in row.detail ? row.detail.raw : t(row.detail.key, row.detail.values);
    return (
        <SettingRow
            testId="update-row"
            label={t("preferences.about.updates")}
            description={
                <span data-testid="update-status">
                    {t(row.text.key, row.text.values)}
                    {detail && ` · ${detail}`}
                </span>
            }
        >
            {row.progress && <Loader2 className="size-4 animate-spin text-muted-foreground" />}
            {row.action === "restart" && (
                <Button size="sm" onClick={() => void operations.install()}>
                    {t("qo.updates.restart")}
                </Button>
            )}
            {row.action === "retry" && (
                <Button size="sm" variant="outline" onClick={() => void operations.download()}>
                    {t("qo.common.retry")}
                </Button>
            )}
            {row.action === "check" && (
                <Button size="sm" variant="outline" data-testid="check-updates" disabled={row.checkDisabled} onClick={() => void checkNow(queryClient)}>
                    {t("qo.updates.check")}
                </Button>
            )}
        </SettingRow>
    );
}

/** A missing text is said as such; any other failure (no viewer, no app folder) in its own words. */
export function legalFailureText(error: { kind: string; message: string }, t: (key: string) => string): string {
    return error.kind === "not_found" || !error.message ? t("preferences.about.legalUnavailable") : error.message;
}

export function AboutPane() {
    const { t } = useTranslation();
    const info = useUpdateInfo();
    const openLegal = async (document: LegalDocument) => {
        try {
            const result = await commands.legalOpen(document);
            if (result.status === "error") toast.error(legalFailureText(result.error, t));
        } catch {
            toast.error(t("preferences.about.legalUnavailable"));
        }
    };
    return (
        <div className="flex flex-col gap-5" data-testid="pane-about">
            <SettingSection title={t("preferences.about")}>
                <SettingRow label={t("preferences.about.version")}>
                    <span data-testid="about-version" dir="ltr" className="select-text font-mono text-xs">
                        {info.data?.version ?? "…"}
                    </span>
                </SettingRow>
                {info.data?.enabled === true && <UpdateRow />}
            </SettingSection>
            <SettingSection title={t("preferences.about.legal")}>
                <SettingRow label={t("preferences.about.license")} description={t("preferences.about.copyright")}>
                    <Button
                        size="sm"
                        variant="outline"
                        data-testid="open-license"
                        aria-label={`${t("preferences.about.open")} ${t("preferences.about.license")}`}
                        onClick={() => void openLegal("license")}
                    >
                        <ExternalLink />
                        {t("preferences.about.open")}
                    </Button>
                </SettingRow>
                <SettingRow label={t("preferences.about.notices")} description={t("preferences.about.notices.description")}>
                    <Button
                        size="sm"
                        variant="outline"
                        data-testid="open-notices"
                        aria-label={`${t("preferences.about.open")} ${t("preferences.about.notices")}`}
                        onClick={() => void openLegal("third_party_notices")}
                    >
                        <ExternalLink />
                        {t("preferences.about.open")}
                    </Button>
                </SettingRow>
            </SettingSection>
        </div>
    );
}
