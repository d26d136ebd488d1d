// First, so the restore is on its way while the other modules run.
import "./features/startup/send-early";
import "./index.css";

// Every module this page imports has been evaluated by now (the start-up benchmark's "scripts evaluated").
performance.mark("quorvel-scripts-evaluated");

import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";

import { App } from "./App";
import { i18n } from "./i18n";
import { applyDocumentLanguage } from "./i18n/create-i18n";
import { applyTheme, storedTheme } from "./features/theme/theme-provider";
import { configureClient, defaultClientFactory } from "./features/api/holder";
import { createQueryClient } from "./features/api/query";
import { forcedUpdateCheck } from "./features/updates/forced-update";
import { firstScreenIn, watchFirstScreen } from "./features/startup/first-screen";
import { startEarly, taskAfter, waitAtMost } from "./features/startup/early-start";
import { startLanguage } from "./features/startup/start";
import { awaitingFirstAnswer, dropCopiedPanes, holdCopiedPanes, markFirstScreenPainted, whenPanesSettled } from "./features/startup/deferred-registry";
import { holdUntilPainted, releaseAfterPaint } from "./features/startup/after-paint";
import { loadDeferred, loadDeferredWhenIdle } from "./features/startup/lazy-parts";
import { applyHandover, readHandover, shownFirstScreen } from "./features/startup/take-over";
import { copiedPanes, forgetLayoutSnapshot, keepLayoutSnapshot, picturedSession, shownLayoutSnapshot, takeOverLayoutSnapshot } from "./features/startup/layout-snapshot";
import { dropTyped, focusIn, keyHeld, noteCopySession, replayHeld, restoreFocus, type CopyFocus } from "./features/startup/copy-input";
import { restoreQuery } from "./features/auth/use-session-restore";
import { cn } from "./lib/utils";
import { drawsPendingValue } from "./components/pending-value";
import { useWorkspaceStore } from "./stores/workspace-store";
import { noteStrayTyping } from "./lib/typing-handoff";

// The stored theme, should the page's first script not have put it on the document. (The document's language is the
// one that script picked for the page's own sign-in screen until the window's language is decided, below.)
applyTheme(storedTheme(), window.matchMedia("(prefers-color-scheme: dark)").matches);

configureClient(defaultClientFactory("linux"));
// Every query and mutation failure first passes the forced-update check.
const queryClient: QueryClient = createQueryClient(forcedUpdateCheck(() => queryClient));
// The language is decided (and its table loaded) alongside the restore, so the first screen is drawn in it.
const languageShown = startLanguage(queryClient).catch(() => {});

// How long the first render waits for the answers that decide the first screen. The restore was begun by the
// native side while the web process started, so it is usually ready; a slow network gets the spinner instead.
const FIRST_SCREEN_WAIT_MS = 250;
// The language needs no network (the preferences, the system's locale and a table in the build): the first render
// waits for it however busy the machine, so the screen is never first drawn in English and the wrong direction,
// and only a language that fails to come at all is given up on.
const LANGUAGE_WAIT_MS = 3000;
// When the page already shows its own sign-in screen, that screen is usable meanwhile (typing works, a submit is
// held), and taking it over with a spinner or in English would change it in front of the artist: the take-over waits
// much longer for the restore and the language.
const PAGE_SCREEN_WAIT_MS = 30_000;
// When it shows the layout kept from the last start instead (what is done in it is held for the live layout, whose
// controls only then act), the restore, the session list and the layout's chunk get a few seconds before a spinner
// takes its place.
const PAGE_LAYOUT_WAIT_MS = 3000;

// Keys that reach the page just before a press on a session row are that press's typing (lib/typing-handoff.ts).
noteStrayTyping();
const root = document.getElementById("root") as HTMLElement;
// Where the focus was in the page's copy of the layout, for the live layout to take once painted (copy-input.ts).
let copyFocus: CopyFocus | null = null;
// The copy of the layout is kept from the panes' settling while the account is signed in. A sign-out stops the keeping
// for the rest of the run and forgets the copy, so nothing of the sign-in form that follows (what is typed into it)
// is ever kept; what is still held from the copy of this account's layout goes with it.
let stopKeeping: (() => void) | null = null;
let signedOut = false;
useWorkspaceStore.subscribe((state, previous) => {
    if (previous.account === null || state.account !== null) return;
    signedOut = true;
    stopKeeping?.();
    stopKeeping = null;
    forgetLayoutSnapshot();
    dropHeldCopyInput();
});
// A signed-in artist's layout draws the open session and the inspector: their chunk is asked for once the layout
// is painted; after the sign-in form, when the window is idle.
// The layout as first drawn is also kept for the page's first script to draw at the next start.
watchFirstScreen(root, queryClient.getQueryCache(), (screen) => {
    // The main script's own first screen is painted (over the page's copy of a layout, which only holds input).
    performance.mark("quorvel-first-screen-live", { detail: { screen } });
    markFirstScreenPainted();
    // The window's start and its background watchers, held from the live render over the copy: before the held input
    // is replayed, which may use the commands the start registers.
    releaseAfterPaint();
    if (screen === "layout") {
        // What the artist did in the copy of the layout's frame goes to the live layout, its shortcuts listening now.
        restoreFocus(root, copyFocus);
        const held = window.__QUORVEL_COPY_INPUT__;
        // For the end-to-end run that says whether its input landed in the copy.
        if (held) performance.mark("quorvel-copy-input-replayed", { detail: { actions: held.actions.map((action) => action.kind) } });
        replayHeld(root, held, null);
        // Kept from when the panes are filled, and again whenever what it shows changes, so the next start's copy
        // has the whole layout as the window last showed it, with neutral boxes where values may differ.
        whenPanesSettled(() => {
            if (!signedOut) stopKeeping = keepLayoutSnapshot(root, () => !awaitingFirstAnswer(queryClient) && !drawsPendingValue());
        });
        void loadDeferred().catch(() => {});
    } else {
        // The restore named nobody after all: what was done in the copy of a layout goes nowhere.
        dropHeldCopyInput();
        loadDeferredWhenIdle();
    }
});

function dropHeldCopyInput(): void {
    dropCopiedPanes();
    dropTyped();
    delete window.__QUORVEL_COPY_INPUT__;
    copyFocus = null;
}
// The first render draws the screen the answers decide, in the artist's language, instead of a spinner or
// placeholders replaced a moment later. When the page drew its own sign-in screen, the first render draws the same
// screen in the root and, in the same task, takes the artist's typing, focus and held presses over from it
// (take-over.ts).
const pageScreen = shownFirstScreen();
const pageLayout = shownLayoutSnapshot();
const early = startEarly(queryClient);
// The long wait is for the restore's own answer: once it names an account, the layout's list and chunk get the
// usual wait, so an artist signed in elsewhere is not kept on the form by a slow list.
// Over the kept layout, the list and the layout's chunk get the longer wait too: the copy already shows the layout,
// and a spinner (with the sign-in screen's title bar) in its place would be a look of its own between the two.
const firstScreenAnswers = pageLayout
    ? waitAtMost(early, PAGE_LAYOUT_WAIT_MS)
    : pageScreen
      ? waitAtMost(queryClient.prefetchQuery(restoreQuery), PAGE_SCREEN_WAIT_MS).then(() => waitAtMost(early, FIRST_SCREEN_WAIT_MS))
      : waitAtMost(early, FIRST_SCREEN_WAIT_MS);
const languageDecided = waitAtMost(languageShown, pageScreen ? PAGE_SCREEN_WAIT_MS : LANGUAGE_WAIT_MS);
// Over the kept layout, the live render waits for the copy's first paint (the page script's "quorvel-copy-painted"
// mark): the copy takes the artist's first input from then on, and a render started before that paint held it back
// by the render's whole length. Bounded, for a copy that is never painted (a window not shown yet paints nothing).
const COPY_PAINT_WAIT_MS = 500;
const copyPainted = (): Promise<void> =>
    new Promise((resolve) => {
        if (performance.getEntriesByName("quorvel-copy-painted", "mark").length > 0) return resolve();
        const observer = new PerformanceObserver((list) => {
            if (!list.getEntriesByName("quorvel-copy-painted").length) return;
            observer.disconnect();
            resolve();
        });
        observer.observe({ type: "mark" });
    });
// What waits for the live layout's paint waits no longer than this should no first screen be recognised.
const AFTER_PAINT_LIMIT_MS = 2000;
const copyShown = pageLayout ? waitAtMost(copyPainted(), COPY_PAINT_WAIT_MS) : null;
// The class merger builds its tables on its first use, tens of milliseconds of a cold start: built while the first
// render waits for its answers, it is not built inside that render. Over the kept layout, only once the copy is
// painted: queued earlier, it ran between the copy's frame and the task after it, which takes the artist's first input.
taskAfter(copyShown, () => cn("p-0", "p-1"));
void Promise.all([firstScreenAnswers, languageDecided, copyShown]).then(() => {
    applyDocumentLanguage(i18n.language);
    const app = (
        <StrictMode>
            <QueryClientProvider client={queryClient}>
                <I18nextProvider i18n={i18n}>
                    <App />
                </I18nextProvider>
            </QueryClientProvider>
        </StrictMode>
    );
    const reactRoot = createRoot(root);
    if (pageLayout) {
        // What the artist did in the copy so far is keyed while the copy is whole; the focus is kept to be put back.
        keyHeld(window.__QUORVEL_COPY_INPUT__);
        copyFocus = focusIn(pageLayout);
        // The copy's panes stay in the live layout until its own are filled, while it shows the session they picture
        // (deferred-registry.tsx).
        noteCopySession(picturedSession(pageLayout));
        holdCopiedPanes(copiedPanes(pageLayout), picturedSession(pageLayout));
        // The copy goes just before the live layout is drawn, in the same task, so no frame is painted between: what
        // the render measures (its panels read their positions) is then laid out without the copy beside it.
        takeOverLayoutSnapshot(pageLayout);
        // What the live layout does not need for its first picture waits for its paint (after-paint.ts).
        holdUntilPainted(AFTER_PAINT_LIMIT_MS);
        // Marks for the start-up benchmark: the live layout's render over the copy, begun and done.
        performance.mark("quorvel-live-render-begun");
        flushSync(() => reactRoot.render(app));
        performance.mark("quorvel-live-render-done");
        // Not the layout after all (signed out meanwhile): a later layout, perhaps another account's, starts empty,
        // and what was done in the copy goes nowhere. While the restore is still running (the spinner), what was done
        // is kept for the layout it will most likely draw, as the page's sign-in form keeps its typing.
        if (!root.querySelector("[data-pane]")) {
            if (firstScreenIn(root) === "sign-in") dropHeldCopyInput();
            return;
        }
        // In the same task, so the focus never falls to the page: a pane's copy moved into the live layout has it
        // again (typing in the copy's composer goes on), or the live counterpart of the copy's control takes it.
        restoreFocus(root, copyFocus);
        if (document.activeElement !== null && document.activeElement !== document.body) copyFocus = null;
        return;
    }
    if (!pageScreen) return reactRoot.render(app);
    const handover = readHandover(pageScreen, window.__QUORVEL_FIRST_SCREEN__);
    flushSync(() => reactRoot.render(app));
    applyHandover(root, pageScreen, handover, flushSync);
});
