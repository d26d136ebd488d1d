// The "Plan and usage" section of the settings' account pane.
import { ExternalLink } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import type { BillingSummary } from "@/features/api/schemas";
import { SettingRow, SettingSection, Switch } from "@/features/settings/setting-row";
import { cn } from "@/lib/utils";

import { ATTENTION_PERCENT, formatEuros, formatPlanDate, planStatus, planView, windowDescription, type UsageWindowName } from "./billing";
import { useBilling, useExtraUsage, usePortal } from "./billing-queries";

export function UsageBar({ percent, className }: { percent: number; className?: string }) {
    return (
        <span className={cn("block h-1.5 w-24 overflow-hidden rounded-full bg-muted", className)} role="presentation">
            <span
                className={cn("block h-full rounded-full", percent >= ATTENTION_PERCENT ? "bg-ember" : "bg-violet")}
                style={{ width: `${percent}%` }}
            />
        </span>
    );
}

function PortalButton({ labelKey, testId }: { labelKey: string; testId?: string }) {
    const { t } = useTranslation();
    const portal = usePortal();
    return (
        <Button size="sm" variant="outline" data-testid={testId} onClick={() => void portal("billing")}>
            {t(labelKey)}
            <ExternalLink className="rtl:-scale-x-100" />
        </Button>
    );
}

function UsageRow({ summary, name }: { summary: BillingSummary; name: UsageWindowName }) {
    const { t, i18n } = useTranslation();
    const window = summary.usage[name];
    if (!window.limited) {
        return <SettingRow testId={`usage-${name}`} label={t(`qo.billing.${name}`)} description={t(`qo.billing.noLimit.${name}`)} />;
    }
    return (
        <SettingRow testId={`usage-${name}`} label={t(`qo.billing.${name}`)} description={windowDescription(window, t, i18n.language) ?? undefined}>
            <UsageBar percent={window.usedPercent} />
            <span className="w-10 text-end text-xs tabular-nums">{t("qo.billing.percent", { percent: window.usedPercent })}</span>
        </SettingRow>
    );
}

export function PlanSummary({ summary }: { summary: BillingSummary }) {
    const { t, i18n } = useTranslation();
    const extra = useExtraUsage();
    const view = planView(summary);
    const status = planStatus(summary, t, i18n.language);
    return (
        <>
            <SettingRow
                testId="plan-row"
                label={summary.plan?.name ?? t("qo.billing.noPlan")}
                description={view.portal ? t("qo.billing.portalHint") : undefined}
            >
                <span data-testid="plan-status" className={cn("text-xs text-muted-foreground", status.warning && "text-ember")}>
                    {status.text}
                </span>
                {view.portal && <PortalButton labelKey={summary.hasSubscription ? "qo.billing.manage" : "qo.billing.choose"} />}
            </SettingRow>
            {summary.unlimited ? (
                <SettingRow testId="usage-unlimited" label={t("qo.billing.usage")} description={t("qo.billing.unlimited")} />
            ) : (
                summary.plan !== null && (
                    <>
                        <UsageRow summary={summary} name="session" />
                        <UsageRow summary={summary} name="week" />
                    </>
                )
            )}
            {view.balanceRow && (
                <SettingRow
                    testId="balance-row"
                    label={t("qo.billing.balance")}
                    description={
                        summary.extraUsage.expiresAt
                            ? t("qo.billing.expires", { date: formatPlanDate(summary.extraUsage.expiresAt, i18n.language) })
                            : !view.extraUsageSwitch
                              ? t("qo.billing.balanceOnly")
                              : undefined
                    }
                >
                    <span className="text-sm tabular-nums" data-testid="balance">
                        {formatEuros(summary.extraUsage.balance, i18n.language)}
                    </span>
                    {!summary.unlimited && <PortalButton labelKey="qo.billing.buy" />}
                </SettingRow>
            )}
            {view.extraUsageSwitch && (
                <SettingRow label={t("qo.billing.extraUsage")} description={t("qo.billing.extraUsageDescription")} htmlFor="billing-extra-usage">
                    <Switch
                        id="billing-extra-usage"
                        checked={summary.extraUsage.enabled}
                        disabled={extra.isPending}
                        onChange={(on) => extra.mutate(on)}
                    />
                </SettingRow>
            )}
        </>
    );
}

export function PlanSection() {
    const { t } = useTranslation();
    const billing = useBilling();
    if (billing.isError) {
        return (
            <SettingSection title={t("qo.billing.title")} testId="plan-section">
                <SettingRow label={t("qo.billing.loadFailed")}>
                    <Button size="sm" variant="outline" data-testid="billing-retry" onClick={() => void billing.refetch()}>
                        {t("qo.common.retry")}
                    </Button>
                </SettingRow>
            </SettingSection>
        );
    }
    // Nothing while it loads, and nothing for an account without billing.
    if (!billing.data) return null;
    return (
        <SettingSection title={t("qo.billing.title")} testId="plan-section">
            <PlanSummary summary={billing.data} />
        </SettingSection>
    );
}
