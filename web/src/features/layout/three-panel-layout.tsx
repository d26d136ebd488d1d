import { Plus } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { Group, type Layout, Panel, type PanelImperativeHandle, Separator, useDefaultLayout } from "react-resizable-panels";
import { useTranslation } from "react-i18next";
import { create } from "zustand";

import { Button } from "@/components/ui/button";
import { SessionSidebar } from "@/features/sessions/session-sidebar";
import { InspectorPanel, SessionPane } from "@/features/startup/deferred-registry";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { ConversationLayout, PanelHeader, SidebarToggle } from "./panel-header";
import { CONVERSATION_MIN, keyboardRange, PANEL_LIMITS, type PanelWidths, type SidePanel, widthForKey } from "./panel-keys";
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

/**
 * Keeps the handle's value attributes on its own panel. The library writes the values of the panel before the
 * handle (the conversation, for the details panel's handle, and the other way round in a right-to-left page)
 * over any given here, so they are written again after each of its renders.
 */
function useOwnValues(element: React.RefObject<HTMLDivElement | null>, values: Record<string, string> | null) {
    useLayoutEffect(() => {
        const el = element.current;
        if (!el || !values) return;
        const apply = () => {
            for (const [name, value] of Object.entries(values)) if (el.getAttribute(name) !== value) el.setAttribute(name, value);
        };
        apply();
        const observer = new MutationObserver(apply);
        observer.observe(el, { attributeFilter: Object.keys(values) });
        return () => observer.disconnect();
    }, [element, values]);
}

// The panels' widths as they change, kept apart from the layout's state so that a drag redraws the handles only.
const usePanelWidths = create<PanelWidths>(() => ({}));

function Handle({ side, hidden, label, panel }: { side: SidePanel; hidden: boolean; label: string; panel: React.RefObject<PanelImperativeHandle | null> }) {
    const element = useRef<HTMLDivElement>(null);
    const widths = usePanelWidths();
    const now = widths[side];
    const { min, max } = keyboardRange(side, widths);
    const shown = now === undefined ? undefined : Math.round(now);
    const values = useMemo(
        () =>
            shown === undefined
                ? null
                : { "aria-valuenow": String(shown), "aria-valuemin": String(min), "aria-valuemax": String(max), "aria-controls": side },
        [shown, min, max, side],
    );
    useOwnValues(element, values);
    return (
        <Separator
            elementRef={element}
            aria-label={label}
            // Before the library's own key handler, which runs on the element itself and skips a handled key.
            onKeyDownCapture={(event) => {
                const direction = getComputedStyle(event.currentTarget).direction === "rtl" ? "rtl" : "ltr";
                const width = widthForKey(side, event.key, direction, widths);
                if (width === null) return;
                event.preventDefault();
                if (width !== now) panel.current?.resize(`${width}%`);
            }}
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
                <Group id={PANELS_ID} orientation="horizontal" defaultLayout={defaultLayout} onLayoutChange={(layout: Layout) => usePanelWidths.setState(layout, true)} onLayoutChanged={onLayoutChanged} className="min-h-0 flex-1">
                    <Panel
                        id="sidebar"
                        panelRef={sidebarRef}
                        defaultSize="20%"
                        minSize={`${PANEL_LIMITS.sidebar.min}%`}
                        maxSize={`${PANEL_LIMITS.sidebar.max}%`}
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
                    <Handle side="sidebar" panel={sidebarRef} hidden={!left} label={t("titlebar.resizeLeftSidebar")} />
                    <Panel id="conversation" defaultSize="56%" minSize={`${CONVERSATION_MIN}%`}>
                        <SessionPane view={view} />
                    </Panel>
                    <Handle side="inspector" panel={inspectorRef} hidden={!right} label={t("titlebar.resizeRightSidebar")} />
                    <Panel
                        id="inspector"
                        panelRef={inspectorRef}
                        defaultSize="24%"
                        minSize={`${PANEL_LIMITS.inspector.min}%`}
                        maxSize={`${PANEL_LIMITS.inspector.max}%`}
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
