// The conversation's live region: what is new in it (announcements.ts), said politely, each thing once, wherever
// the focus is (in the composer, typically).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import type { TimelineItem } from "@/features/runs/types";

import { heardAll, sayNew, type Heard } from "./announcements";

/** Streaming text is said once it has not grown for this long, or once its message ends. */
export const SETTLE_MS = 1_500;
/** Lines kept in the region: only additions are read, the older ones are there for nobody. */
const KEPT_LINES = 5;

export function ConversationAnnouncer({ items }: { items: readonly TimelineItem[] | undefined }) {
    const { t } = useTranslation();
    const translate = useRef(t);
    translate.current = t;
    const heard = useRef<Heard | null>(null);
    const latest = useRef(items);
    latest.current = items;
    const [lines, setLines] = useState<{ id: number; text: string }[]>([]);
    const nextId = useRef(0);
    const settle = useRef<{ timer: ReturnType<typeof setTimeout> | undefined; waiting: number }>({ timer: undefined, waiting: 0 });

    useEffect(() => {
        if (!items) return;
        // What the view opened with was not said as it happened: it is the starting point.
        if (heard.current === null) {
            heard.current = heardAll(items);
            return;
        }
        const say = (said: string[]) => {
            if (said.length === 0) return;
            setLines((before) => [...before, ...said.map((text) => ({ id: nextId.current++, text }))].slice(-KEPT_LINES));
        };
        const saying = sayNew(heard.current, items, false, (key, values) => translate.current(key, values));
        say(saying.said);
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
                          if (heard.current && latest.current) say(sayNew(heard.current, latest.current, true, (key, values) => translate.current(key, values)).said);
                      }, SETTLE_MS),
        };
    }, [items]);
    useEffect(() => () => clearTimeout(settle.current.timer), []);

    return (
        <div role="log" aria-live="polite" aria-relevant="additions" data-testid="conversation-announcer" className="sr-only">
            {lines.map((line) => (
                <p key={line.id}>{line.text}</p>
            ))}
        </div>
    );
}
