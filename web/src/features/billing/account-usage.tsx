// The usage summary of the sidebar's account menu: the attention dot and the usage item.
import { useTranslation } from "react-i18next";

import { DropdownMenuItem, DropdownMenuSeparator } from "@/components/ui/dropdown-menu";
import { useUiStore } from "@/stores/ui-store";

import { needsAttention } from "./billing";
import { useShownBilling } from "./billing-queries";
import { UsageBar } from "./plan-section";

export function AttentionDot() {
    const { t } = useTranslation();
    const { summary } = useShownBilling();
    if (!needsAttention(summary)) return null;
    return (
        <span
            data-testid="usage-attention"
            role="img"
            aria-label={t("qo.billing.attention")}
            title={t("qo.billing.attention")}
            className="inline-block size-2 shrink-0 rounded-full bg-ember"
        />
    );
}

export function UsageMenuItem() {
    const { t } = useTranslation();
    const { summary } = useShownBilling();
    if (!summary || (summary.plan === null && !summary.unlimited)) return null;
    const open = () => useUiStore.getState().openPreferences("account");
    return (
        <>
            <DropdownMenuItem data-testid="usage-menu-item" onSelect={open} className="flex-col items-stretch gap-1">
                {summary.unlimited ? (
                    <span className="flex justify-between gap-2 text-xs">
                        <span>{t("qo.billing.usage")}</span>
                        <span className="text-muted-foreground">{t("qo.billing.unlimited")}</span>
                    </span>
                ) : (
                    (["session", "week"] as const).map((name) => {
                        const window = summary.usage[name];
                        return (
                            <span key={name} className="flex flex-col gap-1 text-xs">
                                <span className="flex items-baseline justify-between gap-2">
                                    <span>{t(`qo.billing.${name}`)}</span>
                                    <span className="shrink-0 tabular-nums text-muted-foreground">
                                        {window.limited ? t("qo.billing.percent", { percent: window.usedPercent }) : t(`qo.billing.noLimit.${name}`)}
                                    </span>
                                </span>
                                {window.limited && <UsageBar percent={window.usedPercent} className="w-full" />}
                            </span>
                        );
                    })
                )}
            </DropdownMenuItem>
            <DropdownMenuSeparator />
        </>
    );
}
