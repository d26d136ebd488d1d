import { Plus } from "lucide-react";
import { useEffect, useRef } from "react";
import { Group, Panel, type PanelImperativeHandle, Separator, useDefaultLayout } from "react-resizable-panels";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { SessionSidebar } from "@/features/sessions/session-sidebar";
import { InspectorPanel, SessionPane } from "@/features/startup/deferred-registry";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { ConversationLayout, PanelHeader, SidebarToggle } from "./panel-header";
import { WindowControls } from "./window-controls";

// The sidebar's header: its toggle, then a gap, then the new-session button; the window controls when they stand
// at the window's start. Drawn only while the sidebar is shown: a hidden panel keeps its content at no width.
function SidebarHeader({ shown }: { shown: boolean }) {
    const { t } = useTranslation();
    return (
        <PanelHeader testId="sidebar-header">
            {shown && (
                <>
                    <WindowControls side="start" />
                    <SidebarToggle />
                    <span className="flex-1" />
                    <Button
                        variant="ghost"
                        size="icon"
                        className="size-7"
                        aria-label={t("qo.sidebar.newSession")}
                        title={`${t("qo.sidebar.newSession")} (Ctrl+N)`}
                        onClick={() => useUiStore.getState().setNewSessionOpen(true)}
                    >
                        <Plus />
                    </Button>
                </>
            )}
        </PanelHeader>
    );
}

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

/** Width the inspector takes while it previews a revision, so the model and its rows are not cramped. */
export const PREVIEW_INSPECTOR_PX = 380;

/**
 * Widens a narrower inspector while a preview is open and gives it its width back when the preview closes; a
 * width the artist chose by dragging meanwhile stays.
 */
function useRoomForPreview(ref: React.RefObject<PanelImperativeHandle | null>, visible: boolean) {
    const previewing = useWorkspaceStore((state) => state.previewPath !== null);
    const widened = useRef<{ from: number; to: number } | null>(null);
    useEffect(() => {
        const panel = ref.current;
        if (!panel || !visible || panel.isCollapsed()) return;
        const size = panel.getSize();
        if (previewing && widened.current === null && size.inPixels < PREVIEW_INSPECTOR_PX) {
            panel.resize(`${PREVIEW_INSPECTOR_PX}px`);
            widened.current = { from: size.asPercentage, to: panel.getSize().asPercentage };
        } else if (!previewing && widened.current !== null) {
            if (Math.abs(size.asPercentage - widened.current.to) < 0.5) panel.resize(`${widened.current.from}%`);
            widened.current = null;
        }
    }, [ref, previewing, visible]);
}

function Handle({ hidden, label }: { hidden: boolean; label: string }) {
    return (
        <Separator
            aria-label={label}
            className={
                // A 1 px line with a 7 px grip: the margins lay the grip over the panels' edges.
                hidden
                    ? "hidden"
                    : "relative z-10 -mx-[3px] w-[7px] shrink-0 bg-transparent outline-none focus-visible:focus-ring focus-visible:after:bg-violet after:absolute after:inset-y-0 after:start-[3px] after:w-px after:bg-border after:transition-colors hover:after:bg-violet/60 data-[separator=active]:after:bg-violet"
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
    useRoomForPreview(inspectorRef, right);

    return (
        <ConversationLayout value={true}>
            <div className="flex h-full flex-col" data-testid="three-panel-layout">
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
                        <div className="flex h-full flex-col">
                            <SidebarHeader shown={left} />
                            <div className="min-h-0 flex-1">
                                <SessionSidebar />
                            </div>
                        </div>
                    </Panel>
                    <Handle hidden={!left} label={t("titlebar.resizeLeftSidebar")} />
                    <Panel id="conversation" defaultSize="56%" minSize="30%">
                        <SessionPane view={view} />
                    </Panel>
                    <Handle hidden={!right} label={t("titlebar.resizeRightSidebar")} />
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
        </ConversationLayout>
    );
}
