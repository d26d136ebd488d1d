// What the conversation says (announcements.ts), written into the window's live region (components/live-region.tsx)
// politely, each thing once, wherever the focus is (in the composer, typically).
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

import { clearLiveRegion, renewLiveRegion, sayPolitely } from "@/components/live-region";
import type { TimelineItem } from "@/features/runs/types";

import { heardAll, sayNew, type Heard, type Saying } from "./announcements";

/** Streaming text is said once it has not grown for this long, or once its message ends. */
export const SETTLE_MS = 1_500;

export function ConversationAnnouncer({ items, activeRunId }: { items: readonly TimelineItem[] | undefined; activeRunId: string | null }) {
    const { t } = useTranslation();
    const translate = useRef(t);
    translate.current = t;
    const heard = useRef<Heard | null>(null);
    const latest = useRef({ items, activeRunId });
    latest.current = { items, activeRunId };
    const settle = useRef<{ timer: ReturnType<typeof setTimeout> | undefined; waiting: number }>({ timer: undefined, waiting: 0 });
    // Before this conversation first speaks, and at each run's start, the region is a new element (live-region.tsx).
    const spoken = useRef(false);
    const say = (saying: Saying) => {
        if (saying.said.length === 0) return;
        if (!spoken.current || saying.runStarted) renewLiveRegion();
        spoken.current = true;
        sayPolitely(saying.said);
    };

    useEffect(() => {
        if (!items) return;
        // What the view opened with was not said as it happened: it is the starting point.
        if (heard.current === null) {
            heard.current = heardAll(items, activeRunId);
            return;
        }
        const saying = sayNew(heard.current, items, activeRunId, false, (key, values) => translate.current(key, values));
        say(saying);
        // Each time the waiting text grows, the pause it needs starts again; other changes leave it running.
        if (saying.unsettled === settle.current.waiting) return;
        clearTimeout(settle.current.timer);
        settle.current = {
            waiting: saying.unsettled,
            timer:
                saying.unsettled === 0
                    ? undefined
                    : setTimeout(() => {
                          settle.current = { timer: undefined, waiting: 0 };
                          const { items, activeRunId } = latest.current;
                          if (heard.current && items) say(sayNew(heard.current, items, activeRunId, true, (key, values) => translate.current(key, values)));
                      }, SETTLE_MS),
        };
    }, [items, activeRunId]);
    // The conversation closed (another session, a sign-out): its lines leave the region with it.
    useEffect(
        () => () => {
            clearTimeout(settle.current.timer);
            clearLiveRegion();
        },
        [],
    );
    return null;
}
