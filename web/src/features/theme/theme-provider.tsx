import { createContext, type ReactNode, useContext, useEffect, useRef, useState } from "react";

import { logger } from "@/bindings/logger";
import { emit } from "@/bindings/shell";
import { DEFAULT_PREFERENCES, usePreferences } from "@/features/preferences/preferences-query";

export type Theme = "light" | "dark" | "system";
export const THEME_STORAGE_KEY = "ui-theme";
const DEFAULT_THEME: Theme = "dark";

function isTheme(value: unknown): value is Theme {
    return value === "light" || value === "dark" || value === "system";
}

export function storedTheme(): Theme {
    try {
        const value = localStorage.getItem(THEME_STORAGE_KEY);
        return isTheme(value) ? value : DEFAULT_THEME;
    } catch {
        return DEFAULT_THEME;
    }
}

/** Puts exactly one of "light" and "dark" on the document element; "system" follows the colour scheme. */
export function applyTheme(theme: Theme, systemDark: boolean): void {
    const dark = theme === "dark" || (theme === "system" && systemDark);
    const root = document.documentElement;
    root.classList.remove(dark ? "light" : "dark");
    root.classList.add(dark ? "dark" : "light");
}

type ThemeContext = { theme: Theme; setTheme(theme: Theme): void };
const Context = createContext<ThemeContext>({ theme: DEFAULT_THEME, setTheme: () => {} });

export function ThemeProvider({ children }: { children: ReactNode }) {
    const [theme, setThemeState] = useState<Theme>(storedTheme);
    const preferences = usePreferences();
    const adopted = useRef(false);

    // Only the first preferences answer replaces the stored theme; later cache changes do not. Defaults
    // that stand in for preferences that failed to load are no answer: the stored theme stays.
    useEffect(() => {
        if (adopted.current || !preferences.data) return;
        adopted.current = true;
        if (preferences.data !== DEFAULT_PREFERENCES && isTheme(preferences.data.theme)) setThemeState(preferences.data.theme);
    }, [preferences.data]);

    useEffect(() => {
        const query = window.matchMedia("(prefers-color-scheme: dark)");
        applyTheme(theme, query.matches);
        if (theme !== "system") return;
        const onChange = (event: MediaQueryListEvent) => applyTheme("system", event.matches);
        query.addEventListener("change", onChange);
        return () => query.removeEventListener("change", onChange);
    }, [theme]);

    const setTheme = (next: Theme) => {
        try {
            localStorage.setItem(THEME_STORAGE_KEY, next);
        } catch (error) {
            logger.warn("Failed to store theme", { error: String(error) });
        }
        setThemeState(next);
        emit("theme-changed", { theme: next }).catch((error) =>
            logger.warn("Failed to announce theme change", { error: String(error) }),
        );
    };

    return <Context.Provider value={{ theme, setTheme }}>{children}</Context.Provider>;
}

export const useTheme = () => useContext(Context);
