import "./quick-pane.css";

import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";

import { commands } from "@/bindings/commands";
import { logger } from "@/bindings/logger";
import { emit, isInShell, listen } from "@/bindings/shell";

// A first quick pane: one field whose text goes to the main window. Its full page replaces this.

function readTheme(): void {
    let theme: string | null = null;
    try {
        theme = localStorage.getItem("ui-theme");
    } catch {
        theme = null;
    }
    const dark =
        theme === "light" ? false : theme === "system" ? window.matchMedia("(prefers-color-scheme: dark)").matches : true;
    document.documentElement.classList.toggle("dark", dark);
    document.documentElement.classList.toggle("light", !dark);
}

function QuickPane() {
    const [text, setText] = useState("");
    useEffect(() => {
        readTheme();
        if (!isInShell()) return;
        let stop: (() => void) | undefined;
        listen("theme-changed", readTheme).then((unlisten) => (stop = unlisten), () => {});
        return () => stop?.();
    }, []);
    const submit = async () => {
        const trimmed = text.trim();
        if (!trimmed) return;
        try {
            await emit("quick-pane-submit", { text: trimmed });
            setText("");
            await commands.dismissQuickPane();
        } catch (error) {
            logger.error("Failed to submit quick pane entry", { error: String(error) });
        }
    };
    return (
        <form
            className="flex h-full items-center rounded-[var(--app-corner-radius)] border border-border-strong bg-popover px-4"
            onSubmit={(event) => {
                event.preventDefault();
                void submit();
            }}
        >
            <input
                autoFocus
                value={text}
                onChange={(event) => setText(event.target.value)}
                onKeyDown={(event) => event.key === "Escape" && void commands.dismissQuickPane()}
                className="w-full bg-transparent text-lg outline-none"
            />
        </form>
    );
}

createRoot(document.getElementById("root") as HTMLElement).render(
    <StrictMode>
        <QuickPane />
    </StrictMode>,
);
