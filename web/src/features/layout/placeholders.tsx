// Stand-ins for the screens that arrive with their own features (conversation and
// apps). Each shows the screen's empty state and is marked with data-placeholder, so nothing pretends
// to work.
import { useTranslation } from "react-i18next";

import { useUiStore } from "@/stores/ui-store";
import type { MainView } from "@/stores/workspace-store";

export function ConversationPlaceholder({ view }: { view: MainView }) {
    const { t } = useTranslation();
    if (view === "apps") {
        return (
            <section data-placeholder="apps" className="flex h-full flex-col gap-2 p-6">
                <h1 className="text-2xl font-semibold">{t("qo.apps.title")}</h1>
            </section>
        );
    }
    return (
        <section data-placeholder="session" className="flex h-full flex-col items-center justify-center gap-3 bg-background p-8 text-center">
            <h1 className="text-2xl font-semibold">{t("qo.session.emptyTitle")}</h1>
            <p className="max-w-md text-muted-foreground">{t("qo.session.emptyHint")}</p>
        </section>
    );
}
