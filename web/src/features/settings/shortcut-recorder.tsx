// Records a global shortcut: while recording, every key goes to the recorder first (capture phase), so no
// other shortcut or dialog key acts meanwhile.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

import { cn } from "@/lib/utils";

import { acceleratorFromKey, displayAccelerator, recordedValue } from "./accelerator";

type Props = {
    value: string | null;
    defaultValue: string;
    disabled: boolean;
    onChange(value: string | null): void;
};

export function ShortcutRecorder({ value, defaultValue, disabled, onChange }: Props) {
    const { t } = useTranslation();
    const box = useRef<HTMLDivElement>(null);
    const [recording, setRecording] = useState(false);
    const [pending, setPending] = useState<string | null>(null);
    const pendingRef = useRef<string | null>(null);

    useEffect(() => {
        if (!recording) return;
        const stop = () => {
            pendingRef.current = null;
            setPending(null);
            setRecording(false);
        };
        const onKeyDown = (event: KeyboardEvent) => {
            event.preventDefault();
            event.stopPropagation();
            if (event.key === "Escape") {
                stop();
                return;
            }
            const accelerator = acceleratorFromKey(event);
            if (accelerator !== null) {
                pendingRef.current = accelerator;
                setPending(accelerator);
            }
        };
        const onKeyUp = (event: KeyboardEvent) => {
            event.preventDefault();
            event.stopPropagation();
            const combination = pendingRef.current;
            if (combination === null) return;
            stop();
            onChange(recordedValue(combination, defaultValue));
        };
        window.addEventListener("keydown", onKeyDown, true);
        window.addEventListener("keyup", onKeyUp, true);
        return () => {
            window.removeEventListener("keydown", onKeyDown, true);
            window.removeEventListener("keyup", onKeyUp, true);
        };
    }, [recording, defaultValue, onChange]);

    const start = () => {
        if (disabled) return;
        setRecording(true);
        box.current?.focus();
    };

    let shown: string;
    let muted: boolean;
    if (recording) {
        shown = pending === null ? t("preferences.general.pressShortcut") : displayAccelerator(pending);
        muted = pending === null;
    } else {
        shown = displayAccelerator(value ?? defaultValue);
        muted = value === null;
    }

    return (
        <div className="flex items-center gap-2">
            <div
                ref={box}
                role="button"
                data-testid="shortcut-recorder"
                data-recording={recording || undefined}
                tabIndex={disabled ? -1 : 0}
                aria-disabled={disabled}
                // The name starts with what the box shows, then says what it sets.
                aria-label={`${shown}, ${t("preferences.general.quickPaneShortcut")}`}
                onClick={start}
                onKeyDown={(event) => {
                    if (!recording && (event.key === "Enter" || event.key === " ")) {
                        event.preventDefault();
                        start();
                    }
                }}
                onBlur={() => {
                    pendingRef.current = null;
                    setPending(null);
                    setRecording(false);
                }}
                dir="ltr"
                className={cn(
                    "flex h-8 min-w-[120px] items-center justify-center rounded-md border border-border-strong px-2 font-mono text-xs outline-none focus-visible:focus-ring",
                    recording && "border-violet bg-muted",
                    muted && "text-muted-foreground",
                    disabled && "pointer-events-none opacity-50",
                )}
            >
                {shown}
            </div>
            {value !== null && !disabled && (
                <button
                    type="button"
                    data-testid="shortcut-reset"
                    className="text-xs text-violet underline-offset-2 hover:underline"
                    onClick={(event) => {
                        event.stopPropagation();
                        onChange(null);
                    }}
                >
                    {t("common.reset")}
                </button>
            )}
        </div>
    );
}
