import "./quick-pane.css";

import { StrictMode, useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";

import { logger } from "@/bindings/logger";
import { getCurrentWindow, isInShell, listen } from "@/bindings/shell";
import { applyPaneLanguage, applyPaneTheme, dismissPane, keepPaneText, keptPaneText, submitPane } from "@/features/quick-pane/pane";

// The window is hidden between uses, never closed, so the field's text waits for the next showing.
function QuickPane() {
    const [text, setText] = useState(keptPaneText);
    const [texts, setTexts] = useState(() => applyPaneLanguage());
    const field = useRef<HTMLInputElement>(null);

    useEffect(() => keepPaneText(text), [text]);

    useEffect(() => {
        applyPaneTheme();
        const onKey = (event: KeyboardEvent) => {
            if (event.key !== "Escape") return;
            event.preventDefault();
            void dismissPane();
        };
        document.addEventListener("keydown", onKey);
        const stops: (() => void)[] = [];
        let live = true;
        const keep = (stop: () => void) => (live ? stops.push(stop) : stop());
        if (isInShell()) {
            listen("theme-changed", () => applyPaneTheme()).then(keep, (error) =>
                logger.warn("Failed to listen to theme changes", { error: String(error) }),
            );
            getCurrentWindow()
                .onFocusChanged((event) => {
                    if (event.payload) {
                        applyPaneTheme();
                        setTexts(applyPaneLanguage());
                        field.current?.focus();
                    } else {
                        void dismissPane();
                    }
                })
                .then(keep, (error) => logger.warn("Failed to follow the quick pane's focus", { error: String(error) }));
        }
        return () => {
            live = false;
            document.removeEventListener("keydown", onKey);
            for (const stop of stops) stop();
        };
    }, []);

    return (
        <form
            data-testid="quick-pane"
            className="flex h-full w-full items-center rounded-[var(--app-corner-radius)] border border-border-strong bg-surface px-3"
            onSubmit={(event) => {
                event.preventDefault();
                void submitPane(text).then(setText);
            }}
        >
            <input
                ref={field}
                autoFocus
                value={text}
                onChange={(event) => setText(event.target.value)}
                aria-label={texts.name}
                placeholder={texts.placeholder}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                className="w-full rounded-md bg-transparent px-2 py-1 text-[1.125rem] text-foreground caret-violet outline-none placeholder:text-faint focus-visible:focus-ring"
            />
        </form>
    );
}

createRoot(document.getElementById("root") as HTMLElement).render(
    <StrictMode>
        <QuickPane />
    </StrictMode>,
);
