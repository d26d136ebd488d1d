import { logger } from "@/bindings/logger";
import { isInShell, osPlatform } from "@/bindings/shell";
import { useEffect, useState } from "react";

export type Platform = "macos" | "windows" | "linux";
let cached: Promise<Platform> | undefined;

/** The operating system, asked once; an unanswerable question counts as macOS, whose corners stay round. */
export function platform(): Promise<Platform> {
    cached ??= osPlatform().then(
        (name): Platform => (name === "macos" ? "macos" : name === "windows" ? "windows" : "linux"),
        (error) => {
            logger.warn("Platform detection failed, defaulting to macOS", { error: String(error) });
            return "macos";
        },
    );
    return cached;
}

/** The platform for rendering: "linux" until the shell answers. */
export function usePlatform(): Platform {
    const [name, setName] = useState<Platform>("linux");
    useEffect(() => {
        if (!isInShell()) return;
        let live = true;
        void platform().then((answer) => live && setName(answer));
        return () => {
            live = false;
        };
    }, []);
    return name;
}
