import { Component, type ErrorInfo, type ReactNode } from "react";

import { logger } from "@/bindings/logger";
import { Button } from "@/components/ui/button";
import { t } from "@/i18n";

import { saveCrashRecord } from "@/features/recovery/recovery";

type State = { error: unknown; failed: boolean };

/**
 * Replaces the window's content with an alert when rendering fails below it, and saves a crash record.
 * Its texts come straight from the message table, so the alert works even when the providers failed.
 */
export class CrashBoundary extends Component<{ children: ReactNode }, State> {
    state: State = { error: null, failed: false };

    static getDerivedStateFromError(error: unknown): State {
        return { error, failed: true };
    }

    componentDidCatch(error: unknown, info: ErrorInfo): void {
        logger.error("Application crashed", {
            error: error instanceof Error ? error.message : String(error),
            stack: error instanceof Error ? error.stack : undefined,
        });
        void saveCrashRecord(error, info.componentStack);
    }

    render() {
        if (!this.state.failed) return this.props.children;
        return (
            <div
                role="alert"
                data-testid="crash-screen"
                className="flex h-full flex-col items-center justify-center gap-4 bg-background p-8 text-center"
            >
                <h1 className="text-2xl font-semibold">{t("crash.title")}</h1>
                <p className="max-w-md text-base text-muted-foreground">{t("crash.description")}</p>
                <div className="flex gap-2">
                    <Button onClick={() => window.location.reload()}>{t("crash.reload")}</Button>
                    <Button variant="outline" onClick={() => this.setState({ error: null, failed: false })}>
                        {t("qo.common.retry")}
                    </Button>
                </div>
            </div>
        );
    }
}
