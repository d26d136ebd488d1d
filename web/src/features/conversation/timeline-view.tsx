// The open session's conversation: its entries in a column that draws only what comes into view, and
// follows the newest content unless the artist scrolled away from it.
import { memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from "react";
import { useTranslation } from "react-i18next";

import type { SessionTimeline } from "@/features/runs/types";
import { useWorkspaceStore } from "@/stores/workspace-store";

import { continuableOutcomeId, lastShowsProgress, timelineEntries, type Entry } from "./entries";
import {
    AssistantMessage,
    InspectionCard,
    LibraryAssetsCard,
    LibraryQuestion,
    NoticeView,
    OutcomeBox,
    PlanCard,
    UserMessage,
    WorkingLine,
} from "./item-views";
import { followReducer, initialFollow, lastUserMessageId, timelineChange, timelineSignature, type ScrollMetrics } from "./scroll-follow";
import { RevealContext, type RevealTop } from "./reveal";
import { GroupRow, StepRow } from "./step-views";
import { useVirtualWindow } from "./use-virtual-window";
import { ENTRY_GAP_PX, type ScrollAnchor } from "./virtual-window";

const isAnchor = (value: unknown): value is ScrollAnchor =>
    typeof value === "object" && value !== null && typeof (value as ScrollAnchor).id === "string" && typeof (value as ScrollAnchor).offset === "number";

/** Entries are rebuilt on every change of the timeline; an entry whose items are the same objects draws nothing new. */
function sameEntry(a: { entry: Entry; continuable: string | null }, b: { entry: Entry; continuable: string | null }): boolean {
    if (a.continuable !== b.continuable && (a.entry.id === a.continuable || b.entry.id === b.continuable)) return false;
    if (a.entry.kind === "item" && b.entry.kind === "item") return a.entry.item === b.entry.item;
    if (a.entry.kind === "steps" && b.entry.kind === "steps") {
        const x = a.entry.steps;
        const y = b.entry.steps;
        return x.length === y.length && x.every((step, i) => step === y[i]);
    }
    return false;
}

const EntryView = memo(function EntryView({ entry, continuable }: { entry: Entry; continuable: string | null }) {
    if (entry.kind === "steps") return <GroupRow group={entry} />;
    const item = entry.item;
    switch (item.kind) {
        case "user":
            return <UserMessage item={item} />;
        case "assistant":
            return <AssistantMessage item={item} />;
        case "tool":
            return <StepRow step={item} />;
        case "notice":
            return <NoticeView item={item} />;
        case "plan":
            return <PlanCard item={item} />;
        case "outcome":
            return <OutcomeBox item={item} continuable={item.id === continuable} />;
        case "asset_question":
            return <LibraryQuestion item={item} />;
        case "library_assets":
            return <LibraryAssetsCard item={item} />;
        case "inspection":
            return <InspectionCard item={item} />;
    }
}, sameEntry);

/** Shown above a card brought into view: the end of its step's row. */
const REVEAL_MARGIN_PX = 32;

const metricsOf = (el: HTMLElement): ScrollMetrics => ({ top: el.scrollTop, height: el.scrollHeight, view: el.clientHeight });

/** One drawn entry: measured by the window through its element. */
const Row = memo(function Row({ entry, continuable, measure }: { entry: Entry; continuable: string | null; measure: (node: HTMLElement | null) => (() => void) | undefined }) {
    return (
        <div ref={measure} data-entry-id={entry.id}>
            <EntryView entry={entry} continuable={continuable} />
        </div>
    );
});

export function TimelineView({ timeline }: { timeline: SessionTimeline }) {
    const { t } = useTranslation();
    const sessionId = timeline.sessionId;
    const scroller = useRef<HTMLDivElement>(null);
    const list = useRef<HTMLDivElement>(null);
    const anchor = useRef<ScrollAnchor | null>(null);
    const [follow, dispatch] = useReducer(followReducer, null, () => {
        const saved = useWorkspaceStore.getState().scrollAnchors[sessionId];
        anchor.current = isAnchor(saved) ? saved : null;
        return initialFollow(anchor.current !== null);
    });
    const followState = useRef(follow);
    followState.current = follow;
    const following = useRef(follow.following);
    following.current = follow.following;
    const metrics = useRef<ScrollMetrics>({ top: 0, height: 0, view: 0 });

    const entries = useMemo(() => timelineEntries(timeline.items), [timeline.items]);
    const keys = useMemo(() => entries.map((entry) => entry.id), [entries]);
    const continuable = continuableOutcomeId(timeline.items, timeline.activeRunId);
    const working = timeline.activeRunId !== null && !lastShowsProgress(timeline.items);

    const toBottom = () => {
        const el = scroller.current;
        if (el) el.scrollTop = el.scrollHeight;
    };
    const startFollowing = () => {
        following.current = true;
        dispatch({ type: "follow" });
    };

    // Each change of the timeline: a new message of the artist follows; other growth is activity. (Before the
    // window's own effect, so that it places the view by the new decision.)
    const last = useRef({ signature: timelineSignature(timeline.items), lastUser: lastUserMessageId(timeline.items) });
    useLayoutEffect(() => {
        const now = { signature: timelineSignature(timeline.items), lastUser: lastUserMessageId(timeline.items) };
        const event = timelineChange(last.current, now);
        last.current = now;
        if (event?.type === "follow") {
            following.current = true;
            toBottom();
        }
        if (event) dispatch(event);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [timeline.items]);

    // A card that would show with its top above the view (following keeps the bottom in view) is shown from its top
    // instead, with the end of the row above it; the view stops following and offers the jump back. It is decided once
    // the view is placed, so a conversation still being drawn or measured does not decide it too early.
    const pendingReveal = useRef<HTMLElement | null>(null);
    const tryReveal = () => {
        const el = scroller.current;
        const element = pendingReveal.current;
        if (!el || !element) return;
        const entry = element.closest<HTMLElement>("[data-entry-id]");
        if (!element.isConnected || !entry || !following.current) {
            pendingReveal.current = null;
            return;
        }
        if (el.clientHeight === 0) return;
        const top = element.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop - REVEAL_MARGIN_PX;
        if (top >= el.scrollHeight - el.clientHeight) return;
        pendingReveal.current = null;
        following.current = false;
        dispatch({ type: "scrolled-up" });
        // Anchored by its entry, from what is drawn rather than estimated, so the window's next placing keeps it there.
        const inner = element.getBoundingClientRect().top - entry.getBoundingClientRect().top;
        anchor.current = { id: entry.dataset.entryId ?? "", offset: REVEAL_MARGIN_PX - inner };
        el.scrollTop = Math.max(0, top);
    };
    const revealTop = useRef(tryReveal);
    revealTop.current = tryReveal;
    const reveal = useMemo<RevealTop>(
        () => (element) => {
            pendingReveal.current = element;
            revealTop.current();
        },
        [],
    );

    const windowed = useVirtualWindow({
        keys,
        scroller,
        list,
        following,
        anchor,
        onAnchorLost: startFollowing,
        onPlaced: () => {
            revealTop.current();
            // A move the view made itself is not the artist's scrolling.
            if (scroller.current) metrics.current = metricsOf(scroller.current);
        },
    });

    // Leaving the session keeps the reading position when the artist was not following.
    useEffect(
        () => () => {
            useWorkspaceStore.getState().setScrollAnchor(sessionId, following.current ? null : anchor.current);
        },
        [sessionId],
    );

    const jump = () => {
        startFollowing();
        toBottom();
    };

    return (
        <div className="flex h-full min-h-0 flex-col">
            <div
                ref={scroller}
                data-testid="timeline"
                // Never sideways: in a right-to-left window the web engine lays the column out as if the scroll
                // bar were on the right while it draws it on the left, which would leave a scroll bar's width to scroll.
                // Contained: the entries drawn as the column scrolls are laid out and repainted inside it. Without it,
                // every other scroll step repainted the window's whole width below the header, twice the area.
                className="min-h-0 flex-1 overflow-x-hidden overflow-y-auto [contain:strict] [overflow-anchor:none]"
                onScroll={(event) => {
                    const after = metricsOf(event.currentTarget);
                    const scrolled = { type: "scroll", before: metrics.current, after } as const;
                    // Leaving the bottom counts at once, before anything that grows meanwhile pulls the view back.
                    if (!followReducer(followState.current, scrolled).following) following.current = false;
                    dispatch(scrolled);
                    metrics.current = after;
                    windowed.onScroll();
                }}
                onWheel={(event) => {
                    const el = event.currentTarget;
                    if (event.deltaY >= 0 || el.scrollTop <= 0) return;
                    // A code block that scrolls on its own keeps the wheel.
                    const block = (event.target as HTMLElement).closest("pre");
                    if (block && block.scrollHeight > block.clientHeight) return;
                    following.current = false;
                    dispatch({ type: "scrolled-up" });
                }}
            >
                <div className="mx-auto flex w-full max-w-[800px] flex-col gap-3 px-4 py-4">
                    <RevealContext.Provider value={reveal}>
                        <div ref={list} onFocus={windowed.onFocus} onBlur={windowed.onBlur} className="flex flex-col" style={{ gap: ENTRY_GAP_PX, paddingTop: windowed.before, paddingBottom: windowed.after }}>
                            {entries.slice(windowed.range.first, windowed.range.last + 1).map((entry) => (
                                <Row key={entry.id} entry={entry} continuable={continuable} measure={windowed.measure} />
                            ))}
                        </div>
                    </RevealContext.Provider>
                    {working && <WorkingLine />}
                </div>
            </div>
            {/* Below the conversation, not over it: laid over the column, it covered the lines being read. */}
            {!follow.following && (
                <div className="flex shrink-0 justify-center pt-1.5 pb-0.5">
                    <button
                        type="button"
                        data-testid="jump-to-latest"
                        onClick={jump}
                        className="flex items-center gap-1.5 rounded-full border bg-popover px-3 py-1 text-xs shadow-overlay"
                    >
                        {follow.unseen && (
                            <>
                                <span className="size-1.5 rounded-full bg-violet" aria-hidden />
                                {t("qo.session.newBelow")} ·
                            </>
                        )}
                        {t("qo.session.jumpToLatest")}
                    </button>
                </div>
            )}
        </div>
    );
}
