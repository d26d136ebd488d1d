// The open session's conversation: its entries in a column that draws only what comes into view, and
// follows the newest content unless the artist scrolled away from it.
import { createContext, memo, useContext, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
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
import { GroupRow, StepRow } from "./step-views";

/** A saved reading position: the first entry whose bottom lay below the top of the view, and its offset. */
export type ScrollAnchor = { id: string; offset: number };

const isAnchor = (value: unknown): value is ScrollAnchor =>
    typeof value === "object" && value !== null && typeof (value as ScrollAnchor).id === "string" && typeof (value as ScrollAnchor).offset === "number";

// Entries are drawn once they come near the view; until then each holds 120 px.
const Visibility = createContext<IntersectionObserver | null>(null);
const shownCallbacks = new WeakMap<Element, () => void>();

function LazyEntry({ id, children }: { id: string; children: ReactNode }) {
    const observer = useContext(Visibility);
    const ref = useRef<HTMLDivElement>(null);
    const [shown, setShown] = useState(observer === null);
    useLayoutEffect(() => {
        const el = ref.current;
        if (shown || !observer || !el) return;
        shownCallbacks.set(el, () => setShown(true));
        observer.observe(el);
        return () => {
            observer.unobserve(el);
            shownCallbacks.delete(el);
        };
    }, [observer, shown]);
    return (
        <div ref={ref} data-entry-id={id} className="qo-entry" style={shown ? undefined : { height: 120 }}>
            {shown ? children : null}
        </div>
    );
}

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

const metricsOf = (el: HTMLElement): ScrollMetrics => ({ top: el.scrollTop, height: el.scrollHeight, view: el.clientHeight });

/** The reading position to keep: the first entry whose bottom is below the top of the view. */
function currentAnchor(scroller: HTMLElement): ScrollAnchor | null {
    const top = scroller.getBoundingClientRect().top;
    for (const el of scroller.querySelectorAll<HTMLElement>("[data-entry-id]")) {
        const rect = el.getBoundingClientRect();
        if (rect.bottom > top) return { id: el.dataset.entryId ?? "", offset: rect.top - top };
    }
    return null;
}

export function TimelineView({ timeline }: { timeline: SessionTimeline }) {
    const { t } = useTranslation();
    const sessionId = timeline.sessionId;
    const scroller = useRef<HTMLDivElement>(null);
    const content = useRef<HTMLDivElement>(null);
    const anchor = useRef<ScrollAnchor | null>(null);
    const [follow, dispatch] = useReducer(followReducer, null, () => {
        const saved = useWorkspaceStore.getState().scrollAnchors[sessionId];
        anchor.current = isAnchor(saved) ? saved : null;
        return initialFollow(anchor.current !== null);
    });
    const following = useRef(follow.following);
    following.current = follow.following;
    const metrics = useRef<ScrollMetrics>({ top: 0, height: 0, view: 0 });

    const [observer, setObserver] = useState<IntersectionObserver | null>(null);
    useLayoutEffect(() => {
        const root = scroller.current;
        if (!root || typeof IntersectionObserver === "undefined") return;
        const io = new IntersectionObserver(
            (records) => {
                for (const record of records) if (record.isIntersecting) shownCallbacks.get(record.target)?.();
            },
            { root, rootMargin: "240px 0px" },
        );
        setObserver(io);
        return () => io.disconnect();
    }, []);

    const entries = useMemo(() => timelineEntries(timeline.items), [timeline.items]);
    const continuable = continuableOutcomeId(timeline.items, timeline.activeRunId);
    const working = timeline.activeRunId !== null && !lastShowsProgress(timeline.items);

    const toBottom = () => {
        const el = scroller.current;
        if (el) el.scrollTop = el.scrollHeight;
    };
    // Puts the saved entry back at its offset, or follows the newest content.
    const place = () => {
        const el = scroller.current;
        if (!el) return;
        const saved = anchor.current;
        if (saved) {
            const target = el.querySelector<HTMLElement>(`[data-entry-id="${CSS.escape(saved.id)}"]`);
            if (!target) {
                anchor.current = null;
                dispatch({ type: "follow" });
                toBottom();
                return;
            }
            el.scrollTop += target.getBoundingClientRect().top - el.getBoundingClientRect().top - saved.offset;
        } else if (following.current) toBottom();
        metrics.current = metricsOf(el);
    };

    // The entries first appear with the observer: put the view where it belongs before the observer first
    // looks, so only the entries of that screen are drawn.
    useLayoutEffect(() => {
        if (observer !== null) place();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [observer]);

    useEffect(() => {
        const el = scroller.current;
        const inner = content.current;
        if (!el || !inner || typeof ResizeObserver === "undefined") return;
        const ro = new ResizeObserver(() => place());
        ro.observe(el);
        ro.observe(inner);
        return () => ro.disconnect();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, []);

    // Each change of the timeline: a new message of the artist follows; other growth is activity.
    const last = useRef({ signature: timelineSignature(timeline.items), lastUser: lastUserMessageId(timeline.items) });
    useLayoutEffect(() => {
        const now = { signature: timelineSignature(timeline.items), lastUser: lastUserMessageId(timeline.items) };
        const event = timelineChange(last.current, now);
        last.current = now;
        if (event?.type === "follow") {
            anchor.current = null;
            following.current = true;
        }
        if (event) dispatch(event);
        place();
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [timeline.items]);

    // Leaving the session keeps the reading position when the artist was not following.
    useEffect(
        () => () => {
            const el = scroller.current;
            const store = useWorkspaceStore.getState();
            store.setScrollAnchor(sessionId, !following.current && el ? currentAnchor(el) : null);
        },
        [sessionId],
    );

    const jump = () => {
        anchor.current = null;
        following.current = true;
        dispatch({ type: "follow" });
        toBottom();
    };

    return (
        <div className="relative h-full min-h-0">
            <div
                ref={scroller}
                data-testid="timeline"
                // Never sideways: in a right-to-left window the web engine lays the column out as if the scroll
                // bar were on the right while it draws it on the left, which would leave a scroll bar's width to scroll.
                className="h-full overflow-x-hidden overflow-y-auto"
                onScroll={(event) => {
                    const after = metricsOf(event.currentTarget);
                    dispatch({ type: "scroll", before: metrics.current, after });
                    metrics.current = after;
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
                onPointerDown={() => {
                    anchor.current = null;
                }}
                onKeyDown={() => {
                    anchor.current = null;
                }}
            >
                <Visibility.Provider value={observer}>
                    <div ref={content} className="mx-auto flex w-full max-w-[800px] flex-col gap-3 px-4 py-4">
                        {observer !== null || typeof IntersectionObserver === "undefined"
                            ? entries.map((entry) => (
                                  <LazyEntry key={entry.id} id={entry.id}>
                                      <EntryView entry={entry} continuable={continuable} />
                                  </LazyEntry>
                              ))
                            : null}
                        {working && <WorkingLine />}
                    </div>
                </Visibility.Provider>
            </div>
            {!follow.following && (
                <button
                    type="button"
                    data-testid="jump-to-latest"
                    onClick={jump}
                    className="absolute bottom-3 left-1/2 flex -translate-x-1/2 items-center gap-1.5 rounded-full border bg-popover px-3 py-1 text-xs shadow-overlay"
                >
                    {follow.unseen && (
                        <>
                            <span className="size-1.5 rounded-full bg-violet" aria-hidden />
                            {t("qo.session.newBelow")} ·
                        </>
                    )}
                    {t("qo.session.jumpToLatest")}
                </button>
            )}
        </div>
    );
}
