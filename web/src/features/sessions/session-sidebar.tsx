// The session sidebar: navigation, the sessions grouped by age, and the account at its foot.
import { AppWindow, MessagesSquare, Plus } from "lucide-react";
import { ContextMenu } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { Button } from "@/components/ui/button";
import { errorText } from "@/features/api/errors";
import type { Session } from "@/features/api/schemas";
import { SidebarUpdateControl } from "@/features/updates/sidebar-update-control";
import { COMPOSER_FIELD_ID, focusIsLost, noteOpener } from "@/lib/focus-return";
import { useInertBehind } from "@/lib/inert-behind";
import { cn } from "@/lib/utils";
import { useUiStore } from "@/stores/ui-store";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { AccountMenu } from "./account-menu";
import { DeleteSessionDialog } from "./delete-session-dialog";
import { renameCommit } from "./rename";
import { compactAge, groupSessions, isSessionRunning } from "./session-list";
import { useRenameSession, useSessions, useSessionsOnFocus } from "./session-queries";
import { SessionRow } from "./session-row";
import { handTypingToNextField, isSessionComposer } from "@/lib/typing-handoff";

/** The current time, renewed every minute so the rows' ages move on. */
function useNow(everyMs = 60_000): number {
    const [now, setNow] = useState(() => Date.now());
    useEffect(() => {
        const timer = setInterval(() => setNow(Date.now()), everyMs);
        return () => clearInterval(timer);
    }, [everyMs]);
    return now;
}

function NavButton({ current, onClick, children, testId, title }: { current?: boolean; onClick(): void; children: React.ReactNode; testId: string; title?: string }) {
    return (
        <button
            type="button"
            data-testid={testId}
            title={title}
            aria-current={current ? "page" : undefined}
            onClick={onClick}
            className={cn(
                "flex h-8 w-full items-center gap-2 rounded-md px-2 text-start text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-primary/50 [&_svg]:size-4 [&_svg]:text-muted-foreground",
                current && "bg-accent font-medium",
            )}
        >
            {children}
        </button>
    );
}

// The highlighted item shows the focus ring too: the tint alone is about 1.1:1 against the menu.
const menuItem =
    "flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-accent data-[highlighted]:focus-ring-inset";

/** The session whose row `target` is in, if any. */
function sessionAt(target: EventTarget, sessions: readonly Session[]): Session | undefined {
    const row = target instanceof Element ? target.closest("[data-session-id]") : null;
    const id = row?.getAttribute("data-session-id");
    return id ? sessions.find((session) => session.id === id) : undefined;
}

/** The row button of a session, if it is drawn. */
/** The composer of session `id`, the only field the letters typed right after pressing its row go to. */
const composerOf = (id: string) => (field: Element) => isSessionComposer(field, id);
/** Whether session `id` is opening and its composer is not drawn yet (or only behind the panes' held copies). */
const composerComing = (id: string) => () => {
    const { view, activeSessionId } = useWorkspaceStore.getState();
    if (view !== "session" || activeSessionId !== id) return false;
    const field = document.getElementById(COMPOSER_FIELD_ID);
    return !isSessionComposer(field, id) || field?.closest("[inert]") != null;
};
/** From a row's button going down: true until the press is released (its click, on a busy machine, can come seconds
 * later), then whatever `coming` says. */
const pressGoingOnOr = (coming: () => boolean) => {
    let down = true;
    const released = () => {
        down = false;
        document.removeEventListener("pointerup", released, true);
        document.removeEventListener("pointercancel", released, true);
    };
    document.addEventListener("pointerup", released, true);
    document.addEventListener("pointercancel", released, true);
    return () => down || coming();
};

function rowOf(id: string): HTMLElement | undefined {
    return [...document.querySelectorAll<HTMLElement>('[data-testid="session-row"]')].find((row) => row.dataset.sessionId === id);
}

function SessionList() {
    const { t, i18n } = useTranslation();
    const sessions = useSessions();
    const rename = useRenameSession();
    const now = useNow();
    const view = useWorkspaceStore((state) => state.view);
    const activeSessionId = useWorkspaceStore((state) => state.activeSessionId);
    const runningSessions = useWorkspaceStore((state) => state.runningSessions);
    const openSession = useWorkspaceStore((state) => state.openSession);
    const [renamingId, setRenamingId] = useState<string | null>(null);
    const [deleting, setDeleting] = useState<Session | null>(null);
    const [menuFor, setMenuFor] = useState<Session | null>(null);
    const [menuOpen, setMenuOpen] = useState(false);
    useInertBehind(menuOpen);
    const renameAfterMenu = useRef<string | null>(null);

    if (sessions.isPending) {
        return (
            <div role="status" aria-busy className="flex flex-col gap-1 px-1">
                {[0, 1, 2].map((i) => (
                    <div key={i} data-testid="session-placeholder" className="h-8 animate-pulse rounded-md bg-accent/60" />
                ))}
            </div>
        );
    }
    if (sessions.isError) {
        return (
            <div role="alert" className="flex flex-col items-start gap-2 px-2 text-sm text-muted-foreground">
                <p>{errorText(sessions.error, t)}</p>
                <Button size="sm" variant="outline" onClick={() => void sessions.refetch()}>
                    {t("qo.common.retry")}
                </Button>
            </div>
        );
    }
    if (sessions.data.length === 0) return <p className="px-2 text-sm text-muted-foreground">{t("qo.sidebar.noSessions")}</p>;

    const groups = groupSessions(sessions.data, now);
    const row = (session: Session) => (
        <SessionRow
            key={session.id}
            session={session}
            current={view === "session" && activeSessionId === session.id}
            running={isSessionRunning(session, runningSessions)}
            age={compactAge(session.updatedAt, now, i18n.language)}
            renaming={renamingId === session.id}
            onOpen={() => {
                openSession(session.id);
                // Its composer takes the focus once drawn: what is typed at once goes there, and nowhere else.
                handTypingToNextField(composerOf(session.id), composerComing(session.id));
            }}
            onPressStart={() => handTypingToNextField(composerOf(session.id), pressGoingOnOr(composerComing(session.id)))}
            onStartRename={() => setRenamingId(session.id)}
            onRenameEnd={(end) => {
                setRenamingId(null);
                const title = end.kind === "commit" ? renameCommit(session.title, end.text) : null;
                if (title !== null) rename.mutate({ sessionId: session.id, title });
            }}
            onDelete={() => setDeleting(session)}
        />
    );
    // One context menu for the whole list, opened on a row: a menu per row made each row's first render several times
    // dearer, and the list is part of a returning artist's first screen.
    return (
        <>
            <ContextMenu.Root onOpenChange={setMenuOpen}>
                <ContextMenu.Trigger
                    asChild
                    onContextMenu={(event) => {
                        const session = sessionAt(event.target, sessions.data);
                        // Outside a row (a heading, a gap, a rename field) no menu opens.
                        if (!session) return event.preventDefault();
                        setMenuFor(session);
                        // A dialog opened from the menu gives the focus back to the row once it closes.
                        const row = rowOf(session.id);
                        if (row) noteOpener(row);
                    }}
                >
                    <div>
                        {(
                            [
                                ["recent", "qo.sidebar.recent", groups.recent],
                                ["earlier", "qo.sidebar.earlier", groups.earlier],
                            ] as const
                        ).map(
                            ([id, label, list]) =>
                                list.length > 0 && (
                                    <section key={id} data-testid={`session-group-${id}`} aria-labelledby={`session-group-${id}`} className="mb-3">
                                        <h2 id={`session-group-${id}`} className="qo-label px-2 pb-1">
                                            {t(label)}
                                        </h2>
                                        <ul className="flex flex-col gap-0.5">{list.map(row)}</ul>
                                    </section>
                                ),
                        )}
                    </div>
                </ContextMenu.Trigger>
                <ContextMenu.Portal>
                    {/* The rename starts once the menu is gone: while it closes, its focus trap would take the focus back
                        from the rename field. */}
                    <ContextMenu.Content
                        data-testid="session-menu"
                        onCloseAutoFocus={(event) => {
                            event.preventDefault();
                            const id = renameAfterMenu.current;
                            renameAfterMenu.current = null;
                            if (id) setRenamingId(id);
                            // Otherwise the row the menu was for takes the focus back, unless the delete dialog took it.
                            else if (menuFor && focusIsLost()) rowOf(menuFor.id)?.focus();
                        }}
                        className="z-50 min-w-40 overflow-hidden rounded-lg border border-border-strong bg-popover p-1 text-sm text-foreground shadow-overlay"
                    >
                        <ContextMenu.Item className={menuItem} onSelect={() => (renameAfterMenu.current = menuFor?.id ?? null)}>
                            {t("qo.sidebar.rename")}
                        </ContextMenu.Item>
                        <ContextMenu.Item className={cn(menuItem, "text-destructive")} onSelect={() => menuFor && setDeleting(menuFor)}>
                            {t("qo.sidebar.delete")}
                        </ContextMenu.Item>
                    </ContextMenu.Content>
                </ContextMenu.Portal>
            </ContextMenu.Root>
            <DeleteSessionDialog session={deleting} onClose={() => setDeleting(null)} />
        </>
    );
}

export function SessionSidebar() {
    const { t } = useTranslation();
    const view = useWorkspaceStore((state) => state.view);
    const activeSessionId = useWorkspaceStore((state) => state.activeSessionId);
    const setView = useWorkspaceStore((state) => state.setView);
    const setNewSessionOpen = useUiStore((state) => state.setNewSessionOpen);
    useSessionsOnFocus();
    return (
        <nav data-testid="session-sidebar" className="flex h-full flex-col">
            <div className="flex shrink-0 flex-col gap-0.5 p-2">
                {/* The whole label and shortcut in the tooltip, for a list too narrow to show both. */}
                <NavButton testId="nav-new-session" title={`${t("qo.sidebar.newSession")} (Ctrl+N)`} onClick={() => setNewSessionOpen(true)}>
                    <Plus />
                    {/* One row that clips: when the list is too narrow for both, the shortcut wraps onto a hidden
                        second row, and the label itself is cut last. */}
                    <span className="flex h-5 min-w-0 flex-1 flex-wrap items-center justify-between gap-x-2 overflow-hidden">
                        <span className="max-w-full min-w-0 truncate leading-5">{t("qo.sidebar.newSession")}</span>
                        <span dir="ltr" className="text-xs leading-5 text-faint">
                            Ctrl+N
                        </span>
                    </span>
                </NavButton>
                <NavButton testId="nav-sessions" current={view === "session" && activeSessionId === null} onClick={() => setView("session")}>
                    <MessagesSquare />
                    {t("qo.sidebar.sessions")}
                </NavButton>
                <NavButton testId="nav-apps" current={view === "apps"} onClick={() => setView("apps")}>
                    <AppWindow />
                    {t("qo.sidebar.apps")}
                </NavButton>
            </div>
            <div data-testid="session-list" className="min-h-0 flex-1 overflow-y-auto px-1 py-1">
                <SessionList />
            </div>
            <div data-testid="sidebar-footer" className="flex shrink-0 flex-col gap-1 border-t border-border p-2">
                <SidebarUpdateControl />
                <AccountMenu />
            </div>
        </nav>
    );
}
