// Whether the conversation sticks to its newest content, and whether something arrived unseen.
import type { TimelineItem } from "@/features/runs/types";

export type FollowState = { following: boolean; unseen: boolean };
export type ScrollMetrics = { top: number; height: number; view: number };

export type FollowEvent =
    | { type: "follow" }
    | { type: "activity" }
    | { type: "scrolled-up" }
    | { type: "scroll"; before: ScrollMetrics; after: ScrollMetrics };

/** Below this distance to the bottom the view counts as at the bottom again. */
export const BOTTOM_SLACK_PX = 24;

export const initialFollow = (hasSavedPosition: boolean): FollowState => ({ following: !hasSavedPosition, unseen: false });

const FOLLOWING: FollowState = { following: true, unseen: false };

/** The next state; the same object when nothing changes, so a component re-renders only on a change. */
export function followReducer(state: FollowState, event: FollowEvent): FollowState {
    const notFollowing: FollowState = state.following ? { ...state, following: false } : state;
    const atRest = state.following && !state.unseen;
    switch (event.type) {
        case "follow":
            return atRest ? state : FOLLOWING;
        case "activity":
            return state.following || state.unseen ? state : { following: false, unseen: true };
        case "scrolled-up":
            return notFollowing;
        case "scroll": {
            const { before, after } = event;
            const distance = after.height - after.top - after.view;
            const scrolledUp = after.top < before.top - 1 && after.height >= before.height;
            if (scrolledUp) return distance > 1 ? notFollowing : state;
            if (distance > BOTTOM_SLACK_PX || atRest) return state;
            return FOLLOWING;
        }
    }
}

/** What tells the view that the conversation moved on: the item count and the last item's growth. */
export function timelineSignature(items: readonly TimelineItem[]): string {
    const last = items[items.length - 1];
    let tail = "";
    if (last?.kind === "assistant") tail = String(last.text.length);
    else if (last?.kind === "tool") tail = last.status;
    return `${items.length}:${tail}`;
}

/** The id of the artist's latest message, which changes only when a new message was sent. */
export function lastUserMessageId(items: readonly TimelineItem[]): string | null {
    for (let i = items.length - 1; i >= 0; i -= 1) if (items[i].kind === "user") return items[i].id;
    return null;
}

/** What a change of the timeline means for following: a new message follows, other growth is activity. */
export function timelineChange(
    before: { signature: string; lastUser: string | null },
    after: { signature: string; lastUser: string | null },
): FollowEvent | null {
    if (after.lastUser !== before.lastUser) return { type: "follow" };
    if (after.signature !== before.signature) return { type: "activity" };
    return null;
}
