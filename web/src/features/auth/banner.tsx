// The warning strip shared by the restore-failure and lost-connection notices.
import { TriangleAlert } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";

// `edge` is the side that meets the window's content: the connection banner sits below the main area.
export function WarningBanner({
    title,
    detail,
    onRetry,
    testId,
    edge = "bottom",
}: {
    title: string;
    detail: string;
    onRetry(): void;
    testId?: string;
    edge?: "top" | "bottom";
}) {
    const { t } = useTranslation();
    return (
        <div role="alert" data-testid={testId} className={`flex w-full shrink-0 items-center gap-3 ${edge === "top" ? "border-t" : "border-b"} border-border bg-muted px-4 py-2 text-sm`}>
            <TriangleAlert className="size-4 shrink-0 text-amber-500" />
            <span className="shrink-0 font-medium">{title}</span>
            <span className="min-w-0 flex-1 truncate text-muted-foreground">{detail}</span>
            <Button size="sm" variant="outline" onClick={onRetry}>
                {t("qo.common.retry")}
            </Button>
        </div>
    );
}
