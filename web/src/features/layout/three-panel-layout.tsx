import { PanelLeft, PanelRight, Plus, Settings } from "lucide-react";
import { useEffect, useRef } from "react";
import { Group, Panel, type PanelImperativeHandle, Separator, useDefaultLayout } from "react-resizable-panels";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { SessionSidebar } from "@/features/sessions/session-sidebar";
import { InspectorPanel, SessionPane } from "@/features/startup/lazy-parts";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { WindowControls } from "./window-controls";

export const PANELS_ID = "quorvel-panels";

/** Hides a panel by collapsing it, so its size survives until it is shown again. */
function useCollapsedBy(visible: boolean) {
    const ref = useRef<PanelImperativeHandle | null>(null);
    useEffect(() => {
        const panel = ref.current;
        if (!panel) return;
        if (visible && panel.isCollapsed()) panel.expand();
        if (!visible && !panel.isCollapsed()) panel.collapse();
    }, [visible]);
    return ref;
}

function Handle({ hidden }: { hidden: boolean }) {
    return (
        <Separator
            className={
                // A 1 px line with a 7 px grip: the margins lay the grip over the panels' edges.
                hidden
                    ? "hidden"
                    : "relative z-10 -mx-[3px] w-[7px] shrink-0 bg-transparent outline-none after:absolute after:inset-y-0 after:start-[3px] after:w-px after:bg-border after:transition-colors hover:after:bg-violet/60 data-[separator=active]:after:bg-violet"
            }
        />
    );
}

export function ThreePanelLayout() {
    const { t } = useTranslation();
    const left = useUiStore((state) => state.leftSidebarVisible);
    const right = useUiStore((state) => state.rightSidebarVisible);
    const ui = useUiStore.getState();
    const view = useWorkspaceStore((state) => state.view);
    const { defaultLayout, onLayoutChanged } = useDefaultLayout({ id: PANELS_ID, storage: localStorage });
    const sidebarRef = useCollapsedBy(left);
    const inspectorRef = useCollapsedBy(right);

    return (
        <div className="flex h-full flex-col" data-testid="three-panel-layout">
            <header data-drag-region className="flex h-10 shrink-0 items-center gap-1 border-b border-border bg-sidebar px-2">
                <WindowControls side="start" />
                <Button
                    variant="ghost"
                    size="icon"
                    data-testid="toggle-left"
                    aria-label={t(left ? "titlebar.hideLeftSidebar" : "titlebar.showLeftSidebar")}
                    title={t(left ? "titlebar.hideLeftSidebar" : "titlebar.showLeftSidebar")}
                    onClick={() => ui.toggleLeftSidebar()}
                >
                    <PanelLeft className="rtl:-scale-x-100" />
                </Button>
                <Button
                    variant="ghost"
                    size="icon"
                    aria-label={t("qo.sidebar.newSession")}
                    title={`${t("qo.sidebar.newSession")} (Ctrl+N)`}
                    onClick={() => ui.setNewSessionOpen(true)}
                >
                    <Plus />
                </Button>
                <span className="flex-1 text-center text-sm font-medium text-muted-foreground">{t("titlebar.default")}</span>
                <Button variant="ghost" size="icon" aria-label={t("titlebar.settings")} onClick={() => ui.togglePreferences()}>
                    <Settings />
                </Button>
                <Button
                    variant="ghost"
                    size="icon"
                    data-testid="toggle-right"
                    aria-label={t(right ? "titlebar.hideRightSidebar" : "titlebar.showRightSidebar")}
                    title={t(right ? "titlebar.hideRightSidebar" : "titlebar.showRightSidebar")}
                    onClick={() => ui.toggleRightSidebar()}
                >
                    <PanelRight className="rtl:-scale-x-100" />
                </Button>
                <WindowControls side="end" />
            </header>
            <Group id={PANELS_ID} orientation="horizontal" defaultLayout={defaultLayout} onLayoutChanged={onLayoutChanged} className="min-h-0 flex-1">
                <Panel
                    id="sidebar"
                    panelRef={sidebarRef}
                    defaultSize="20%"
                    minSize="15%"
                    maxSize="32%"
                    collapsible
                    collapsedSize="0%"
                    onResize={(size) => {
                        if (size.asPercentage === 0 && useUiStore.getState().leftSidebarVisible) ui.setLeftSidebarVisible(false);
                    }}
                    className="bg-sidebar"
                >
                    <SessionSidebar />
                </Panel>
                <Handle hidden={!left} />
                <Panel id="conversation" defaultSize="56%" minSize="30%">
                    <SessionPane view={view} />
                </Panel>
                <Handle hidden={!right} />
                <Panel
                    id="inspector"
                    panelRef={inspectorRef}
                    defaultSize="24%"
                    minSize="18%"
                    maxSize="50%"
                    collapsible
                    collapsedSize="0%"
                    onResize={(size) => {
                        if (size.asPercentage === 0 && useUiStore.getState().rightSidebarVisible) ui.setRightSidebarVisible(false);
                    }}
                    className="bg-sidebar"
                >
                    <InspectorPanel />
                </Panel>
            </Group>
        </div>
    );
}
