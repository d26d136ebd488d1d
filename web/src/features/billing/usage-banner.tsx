// The warning above the composer while usage blocks requests, with what the artist can do about it.
import { ExternalLink, TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";

import { bannerButtons, blockText } from "./billing";
import { useExtraUsage, usePortal, useShownBilling } from "./billing-queries";

/** The sentence the composer refuses with while a block applies, or null. */
export function useUsageBlockText(): string | null {
    const { t, i18n } = useTranslation();
    return blockText(useShownBilling().summary, t, i18n.language);
}

export function UsageBanner() {
    const { t, i18n } = useTranslation();
    const { summary } = useShownBilling();
    const extra = useExtraUsage();
    const portal = usePortal();
    const text = blockText(summary, t, i18n.language);
    if (!summary || text === null) return null;
    const buttons = bannerButtons(summary);
    return (
        <div data-testid="usage-banner" role="status" className="flex flex-col gap-2 rounded-lg border border-ember/40 bg-ember/10 px-3 py-2 text-sm">
            <div className="flex items-start gap-2">
                <TriangleAlert className="mt-0.5 size-4 shrink-0 text-ember" />
                <span className="min-w-0 flex-1">{text}</span>
            </div>
            {buttons.length > 0 && (
                <div className="flex flex-wrap gap-2 ps-6">
                    {buttons.map((button) =>
                        button.action === "extra-usage" ? (
                            <Button key={button.key} size="sm" disabled={extra.isPending} onClick={() => extra.mutate(true)}>
                                {t(button.key)}
                            </Button>
                        ) : (
                            <Button key={button.key} size="sm" variant="outline" onClick={() => void portal("billing")}>
                                {t(button.key)}
                                <ExternalLink className="rtl:-scale-x-100" />
                            </Button>
                        ),
                    )}
                </div>
            )}
        </div>
    );
}
