// Stand-ins for the screens that arrive with their own features (conversation, inspector,
// apps). Each shows the screen's empty state and is marked with data-placeholder, so nothing pretends
// to work.
import { useTranslation } from "react-i18next";

import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { FilePreview } from "@/features/viewer/previews";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore, type MainView } from "@/stores/workspace-store";

export function ConversationPlaceholder({ view }: { view: MainView }) {
    const { t } = useTranslation();
    const lastEntry = useUiStore((state) => state.lastQuickPaneEntry);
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
            {lastEntry !== null && <p data-testid="last-quick-pane-entry" className="text-faint">{lastEntry}</p>}
        </section>
    );
}

export function InspectorPlaceholder() {
    const { t } = useTranslation();
    const previewPath = useWorkspaceStore((state) => state.previewPath);
    const showPreview = useWorkspaceStore((state) => state.showPreview);
    return (
        <aside data-placeholder="inspector" className="flex h-full flex-col gap-2 p-3">
            <span className="qo-label px-1">{t("qo.inspector.title")}</span>
            <p className="px-1 text-muted-foreground">{t("qo.inspector.empty")}</p>
            <span className="qo-label mt-3 px-1">{t("qo.inspector.assets")}</span>
            <p className="px-1 text-muted-foreground">{t("qo.inspector.noAssets")}</p>
            {previewPath !== null && <FilePreview path={previewPath} onClose={() => showPreview(null)} />}
        </aside>
    );
}

export function PreferencesDialog() {
    const { t } = useTranslation();
    const open = useUiStore((state) => state.preferencesOpen);
    const setOpen = useUiStore((state) => state.setPreferencesOpen);
    return (
        <Dialog open={open} onOpenChange={setOpen}>
            <DialogContent data-testid="preferences-dialog" data-placeholder="preferences">
                <DialogHeader>
                    <DialogTitle>{t("preferences.title")}</DialogTitle>
                    <DialogDescription>{t("preferences.description")}</DialogDescription>
                </DialogHeader>
            </DialogContent>
        </Dialog>
    );
}
