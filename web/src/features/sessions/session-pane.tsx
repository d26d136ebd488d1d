// The conversation panel: the applications page, the empty panel when no session is open, or the open
// session with its conversation and composer.
import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";

import { QuorvelLogo } from "@/components/quorvel-logo";
import { Button } from "@/components/ui/button";
import { getClient } from "@/features/api/holder";
import { AppsPage } from "@/features/apps/apps-page";
import { SessionView } from "@/features/conversation/session-view";
import { useHelperStatus } from "@/features/computer/helper-status";
import { ConversationHeader } from "@/features/layout/panel-header";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore, type MainView } from "@/stores/workspace-store";

import { Composer } from "./composer";
import { useSessions } from "./session-queries";

function NoSessionPanel() {
    const { t } = useTranslation();
    const hasHelper = getClient().executor.available;
    const helper = useHelperStatus();
    const setView = useWorkspaceStore((state) => state.setView);
    const state = helper.data?.state;
    return (
        <section data-testid="no-session" className="flex h-full flex-col items-center justify-center gap-3 bg-background p-8 text-center">
            <QuorvelLogo className="size-10 opacity-80" />
            <h1 className="text-xl font-semibold">{t("qo.session.noneTitle")}</h1>
            <p className="max-w-md text-muted-foreground">{t("qo.session.noneSelected")}</p>
            <div className="flex gap-2">
                <Button onClick={() => useUiStore.getState().setNewSessionOpen(true)}>
                    <Plus />
                    {t("qo.sidebar.newSession")}
                    <span className="text-xs opacity-70">Ctrl+N</span>
                </Button>
                {hasHelper && (state === "stopped" || state === "error") && (
                    <Button variant="outline" onClick={() => setView("apps")}>
                        {t("qo.session.setUpComputer")}
                    </Button>
                )}
            </div>
        </section>
    );
}

// A screen without a header of its own gets the conversation header, with its title when it has one.
function WithHeader({ title, children }: { title?: string; children: React.ReactNode }) {
    return (
        <div className="flex h-full flex-col bg-background">
            <ConversationHeader>{title && <span className="min-w-0 truncate text-sm font-medium">{title}</span>}</ConversationHeader>
            <div className="min-h-0 flex-1">{children}</div>
        </div>
    );
}

export function SessionPane({ view }: { view: MainView }) {
    const { t } = useTranslation();
    const sessions = useSessions();
    const activeSessionId = useWorkspaceStore((state) => state.activeSessionId);
    if (view === "apps") {
        return (
            <WithHeader title={t("qo.apps.title")}>
                <AppsPage />
            </WithHeader>
        );
    }
    if (sessions.isPending && activeSessionId !== null) return <WithHeader>{null}</WithHeader>;
    const session = sessions.data?.find((s) => s.id === activeSessionId);
    if (!session) {
        return (
            <WithHeader>
                <NoSessionPanel />
            </WithHeader>
        );
    }
    return <SessionView key={session.id} session={session} composer={<Composer key={session.id} session={session} />} />;
}
