// The 36 px headers of the three panels. Their empty parts drag the window; the window controls and the panel
// toggles go into whichever header stands at that edge of the window.
import { PanelLeft, PanelRight } from "lucide-react";
import { createContext, useContext, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { useUiStore } from "@/stores/ui-store";

import { WindowControls } from "./window-controls";

export function PanelHeader({ start, end, testId, children }: { start?: ReactNode; end?: ReactNode; testId?: string; children?: ReactNode }) {
    return (
        <header data-drag-region data-testid={testId} className="flex h-9 shrink-0 items-center gap-1 border-b border-border px-1.5">
            {start}
            {children}
            {end}
        </header>
    );
}

export function SidebarToggle() {
    const { t } = useTranslation();
    const left = useUiStore((state) => state.leftSidebarVisible);
    const label = t(left ? "titlebar.hideLeftSidebar" : "titlebar.showLeftSidebar");
    return (
        <Button variant="ghost" size="icon" className="size-7" data-testid="toggle-left" aria-label={label} title={label} onClick={() => useUiStore.getState().toggleLeftSidebar()}>
            <PanelLeft className="rtl:-scale-x-100" />
        </Button>
    );
}

/** The inspector's toggle; highlighted while the inspector is shown. */
export function InspectorToggle() {
    const { t } = useTranslation();
    const right = useUiStore((state) => state.rightSidebarVisible);
    const label = t(right ? "titlebar.hideRightSidebar" : "titlebar.showRightSidebar");
    return (
        <Button
            variant="ghost"
            size="icon"
            className={cn("size-7", right && "bg-accent text-foreground")}
            data-testid="toggle-right"
            data-state={right ? "on" : "off"}
            aria-pressed={right}
            aria-label={label}
            title={label}
            onClick={() => useUiStore.getState().toggleRightSidebar()}
        >
            <PanelRight className="rtl:-scale-x-100" />
        </Button>
    );
}

/** The conversation header's edges: the sidebar's toggle and the window controls while a side panel is hidden. */
function ConversationEdge({ side }: { side: "start" | "end" }) {
    const left = useUiStore((state) => state.leftSidebarVisible);
    const right = useUiStore((state) => state.rightSidebarVisible);
    if (side === "start") {
        return left ? null : (
            <>
                <WindowControls side="start" />
                <SidebarToggle />
            </>
        );
    }
    return right ? null : (
        <>
            <InspectorToggle />
            <WindowControls side="end" />
        </>
    );
}

// Outside the three panels (tests of a single screen) the header has no edges.
const InLayout = createContext(false);
export const ConversationLayout = InLayout.Provider;

/** The conversation panel's header: the screen's title area and actions between the layout's edges. */
export function ConversationHeader({ testId, children }: { testId?: string; children?: ReactNode }) {
    const inLayout = useContext(InLayout);
    return (
        <PanelHeader testId={testId ?? "conversation-header"} start={inLayout && <ConversationEdge side="start" />} end={inLayout && <ConversationEdge side="end" />}>
            <div className="flex min-w-0 flex-1 items-center gap-2 px-1.5">{children}</div>
        </PanelHeader>
    );
}

/** The inspector's header: its title, its toggle and, at the window's end, the window controls. */
export function InspectorHeader({ title }: { title: string }) {
    // A hidden inspector keeps its content mounted at no width: its controls then stand in the conversation header.
    const inLayout = useContext(InLayout);
    const visible = useUiStore((state) => state.rightSidebarVisible);
    const shown = inLayout && visible;
    return (
        <PanelHeader testId="inspector-header">
            <span className="qo-label flex-1 px-2.5">{title}</span>
            {shown && <InspectorToggle />}
            {shown && <WindowControls side="end" />}
        </PanelHeader>
    );
}
